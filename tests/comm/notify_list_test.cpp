#include "gsm/comm/notify_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gsm/platform/exception.h"
#include "gsm/platform/waitable_event.h"

namespace gsm {
namespace {

struct Listener {
  std::vector<std::string>* calls;
  std::string name;
  TvqNotifyList* addDuring = nullptr;
  bool fail = false;

  void OnNotify(TObject*, int kind) {
    calls->push_back(name + ":" + std::to_string(kind));
    if (fail) throw std::runtime_error("handler failed");
    if (addDuring != nullptr) addDuring->Add(TIONotifyEvent::Bind<&Listener::OnNotify>(this));
  }
  void OnOther(TObject*, int) {}
};

TEST(NotifyListTest, BroadcastCallsHandlersInRegistrationOrderOnly) {
  std::vector<std::string> calls;
  TvqNotifyList list;
  list.Broadcast(nullptr, 2);  // empty list: nothing happens
  Listener a{&calls, "a"}, b{&calls, "b"}, c{&calls, "c"};
  b.addDuring = &list;  // a handler added during the broadcast must wait for the next one
  list.Add(TIONotifyEvent::Bind<&Listener::OnNotify>(&a));
  list.Add(TIONotifyEvent::Bind<&Listener::OnNotify>(&b));
  list.Add(TIONotifyEvent::Bind<&Listener::OnNotify>(&c));
  list.Broadcast(nullptr, 2);
  EXPECT_EQ(calls, (std::vector<std::string>{"a:2", "b:2", "c:2"}));
  EXPECT_EQ(list.Count(), 4);
}

TEST(NotifyListTest, AnExceptionEndsTheBroadcastAtThatHandler) {
  std::vector<std::string> calls;
  TvqNotifyList list;
  Listener a{&calls, "a"}, b{&calls, "b"}, c{&calls, "c"};
  b.fail = true;
  for (Listener* l : {&a, &b, &c})
    list.Add(TIONotifyEvent::Bind<&Listener::OnNotify>(l));
  EXPECT_THROW(list.Broadcast(nullptr, 1), std::runtime_error);
  EXPECT_EQ(calls, (std::vector<std::string>{"a:1", "b:1"}));
}

TEST(NotifyListTest, HandlersAreEqualOnlyWhenMethodAndObjectAre) {
  std::vector<std::string> calls;
  Listener one{&calls, "one"}, two{&calls, "two"};
  TvqNotifyList list;
  list.Add(TIONotifyEvent::Bind<&Listener::OnNotify>(&one));
  list.Add(TIONotifyEvent::Bind<&Listener::OnOther>(&one));
  EXPECT_EQ(list.IndexOf(TIONotifyEvent::Bind<&Listener::OnNotify>(&one)), 0);
  EXPECT_EQ(list.IndexOf(TIONotifyEvent::Bind<&Listener::OnOther>(&one)), 1);
  EXPECT_EQ(list.IndexOf(TIONotifyEvent::Bind<&Listener::OnNotify>(&two)), -1);
  EXPECT_EQ(list.GetHandler(1), TIONotifyEvent::Bind<&Listener::OnOther>(&one));

  list.Delete(0);
  EXPECT_EQ(list.IndexOf(TIONotifyEvent::Bind<&Listener::OnOther>(&one)), 0);
  EXPECT_THROW(list.Delete(5), Exception);
  EXPECT_THROW(list.GetHandler(-1), Exception);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

// A handler that holds its broadcast inside the call until the test lets it go.
struct HeldListener {
  explicit HeldListener(std::vector<std::string>* calls) : calls(calls) {}

  std::vector<std::string>* calls;
  WaitableEvent inside;
  WaitableEvent release;

  void OnNotify(TObject*, int kind) {
    calls->push_back("held:" + std::to_string(kind));
    inside.Set();
    release.Wait(kInfinite);
  }
};

// Deleting a handler that another thread is calling waits until that call has ended; deleting one that
// nobody calls does not wait for the other call.
TEST(NotifyListThreadTest, DeletingWaitsOnlyForACallOfTheDeletedHandler) {
  std::vector<std::string> calls;  // written by the broadcasting thread only
  HeldListener held{&calls};
  Listener other{&calls, "other"};
  TvqNotifyList list;
  list.Add(TIONotifyEvent::Bind<&HeldListener::OnNotify>(&held));
  list.Add(TIONotifyEvent::Bind<&Listener::OnNotify>(&other));
  std::thread broadcaster([&] { list.Broadcast(nullptr, 2); });
  ASSERT_TRUE(held.inside.Wait(10000));

  std::future<void> deleteOther = std::async(std::launch::async, [&] { list.Delete(1); });
  EXPECT_EQ(deleteOther.wait_for(std::chrono::seconds(10)), std::future_status::ready);

  std::atomic<bool> deleted{false};
  std::thread deleter([&] {
    list.Delete(0);
    deleted.store(true);
  });
  while (list.Count() != 0)  // out of the list before the delete waits
    std::this_thread::yield();
  EXPECT_FALSE(deleted.load());
  held.release.Set();
  deleter.join();
  broadcaster.join();
  EXPECT_TRUE(deleted.load());
  EXPECT_EQ(calls, std::vector<std::string>{"held:2"});  // the other one was gone before its turn
}

}  // namespace
}  // namespace gsm
