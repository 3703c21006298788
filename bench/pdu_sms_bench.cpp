// Messages per second through the PDU codec, over a mix of what a modem hands the library.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "gsm/modem/pdu_sms.h"

namespace {

using gsm::TvqPduSms;

// A message to send, built as the modem component builds one.
TvqPduSms Outgoing(const std::u16string& text, bool split, int part) {
  TvqPduSms sms(false);
  sms.SetNumber("+79001234567");
  sms.Split = split;
  sms.SetText(text);
  sms.SetReference(42);
  sms.SetPartNumber(part);
  return sms;
}

// A received message with the same text: the sent form with a DELIVER's first octet and time stamp.
std::string Received(const std::u16string& text, bool split, int part) {
  TvqPduSms sms = Outgoing(text, split, part);
  sms.Incoming = true;
  sms.SetSmsc("79168999100");
  sms.SetTimeStamp(gsm::EncodeDate(2024, 1, 26) + gsm::EncodeTime(12, 5, 0, 0));
  return sms.EncodePdu();
}

const std::u16string kGps = u"$GPRMC,120500.00,A,5545.1234,N,03737.5678,E,0.0,0.0,260124,,,A*6C zone 3 alarm";
const std::u16string kLong = std::u16string(200, u'a') + u"{end}";
const std::u16string kLatin = u"Zone §3 «open» at 12:05 ±1°";
const std::u16string kCyrillic = u"Тревога! Открыта дверь в зоне 3, датчик движения сработал в 12:05";

std::vector<std::string> MixedPdus() {
  return {
      Received(kGps, false, 1),
      Received(kLong, true, 1),
      Received(kLong, true, 2),
      Received(kLatin, false, 1),
      Received(kCyrillic, false, 1),
      "07919761989901F006A60B919700214365F7421062215000214210622150102100",
      "00110005912143F50000AA05E8329BFD06",
  };
}

std::vector<TvqPduSms> MixedRecords() {
  std::vector<TvqPduSms> records;
  records.push_back(Outgoing(kGps, true, 1));
  records.push_back(Outgoing(kLong, true, 1));
  records.push_back(Outgoing(kLong, true, 2));
  records.push_back(Outgoing(kLatin, true, 1));
  records.push_back(Outgoing(kCyrillic, true, 1));
  return records;
}

void SetMessageRate(benchmark::State& state, size_t perIteration) {
  state.counters["msgs/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * perIteration), benchmark::Counter::kIsRate);
}

// The modem component decodes every message into the one record it keeps.
void BM_DecodePdu(benchmark::State& state) {
  const std::vector<std::string> pdus = MixedPdus();
  TvqPduSms sms(true);
  for (auto _ : state) {
    for (const std::string& pdu : pdus) {
      sms.DecodePdu(pdu);
      benchmark::DoNotOptimize(sms.Text.data());
    }
  }
  SetMessageRate(state, pdus.size());
}
BENCHMARK(BM_DecodePdu);

void BM_EncodePdu(benchmark::State& state) {
  std::vector<TvqPduSms> records = MixedRecords();
  for (auto _ : state) {
    for (TvqPduSms& sms : records) {
      std::string pdu = sms.EncodePdu();
      benchmark::DoNotOptimize(pdu.data());
    }
  }
  SetMessageRate(state, records.size());
}
BENCHMARK(BM_EncodePdu);

}  // namespace

BENCHMARK_MAIN();
