#include "page_bridge.hpp"

#include <glib.h>
#include <gtest/gtest.h>

namespace tw {

namespace {

// The facility's rows under its name; they still act on the test's own facility.
class Borrowed final : public Facility {
 public:
  explicit Borrowed(const Facility& f) : name_(f.name()) { declare(f.operations()); }
  std::string_view name() const override { return name_; }

 private:
  std::string name_;
};

}  // namespace

bool turn_loop_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  guint tick = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "timed out waiting";
      held = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return held;
}

PageBridge::PageBridge(const Facility& facility, std::string https_host) : group_(facility.name()) {
  std::vector<GrantedOperation> all;
  for (const auto& op : facility.operations()) all.push_back({group_ + "." + std::string(op.name), op.scope});
  std::vector<std::unique_ptr<Facility>> facilities;
  facilities.push_back(std::make_unique<Borrowed>(facility));
  dispatcher_ = std::make_unique<Dispatcher>(AppIdentity{},
                                             PermissionSet{{{"pet", all}, {"panel", all}}, std::move(https_host), {}},
                                             std::move(facilities), CommandRows{});
}

void PageBridge::post(const std::string& operation, Json args, const std::string& window, Reply reply) {
  dispatcher_->handle(shell, Caller{window, "tidewisp://localhost/"},
                      {{"kind", "facility"}, {"name", group_ + "." + operation}, {"args", std::move(args)}},
                      std::move(reply));
}

std::shared_ptr<PageBridge::Pending> PageBridge::start(const std::string& operation, Json args,
                                                       const std::string& window) {
  auto pending = std::make_shared<Pending>();
  post(operation, std::move(args), window, [pending](Result<Json> r) {
    ++pending->replies;
    pending->result.emplace(std::move(r));
  });
  return pending;
}

Result<Json> PageBridge::wait(const std::shared_ptr<Pending>& pending, std::chrono::milliseconds limit) {
  turn_loop_until([&] { return pending->result.has_value(); }, limit);
  EXPECT_EQ(pending->replies, 1);
  return pending->result ? *pending->result : Result<Json>(fail("no answer"));
}

Result<Json> PageBridge::call(const std::string& operation, Json args, const std::string& window,
                              std::chrono::milliseconds limit) {
  return wait(start(operation, std::move(args), window), limit);
}

}  // namespace tw
