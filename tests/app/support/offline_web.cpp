/*
 * Installs one interceptor on the default web profile that blocks every request whose scheme is
 * neither file nor data.
 */
#include "tests/app/support/offline_web.h"

#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>

namespace kordan::test {
namespace {

class LocalOnly final : public QWebEngineUrlRequestInterceptor {
 public:
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QString scheme = info.requestUrl().scheme();
    if (scheme != QLatin1String("file") && scheme != QLatin1String("data")) info.block(true);
  }
};

}  // namespace

void KeepWebOffline() {
  // Static, because the profile does not take ownership and uses the interceptor for the rest of
  // the run.
  static LocalOnly interceptor;
  QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(&interceptor);
}

}  // namespace kordan::test
