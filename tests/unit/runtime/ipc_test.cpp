#include <glib.h>
#include <gtest/gtest.h>

#include <optional>

#include "runtime/dispatcher.hpp"
#include "runtime/window_operations.hpp"
#include "support/memory_runtime.hpp"

using namespace tw;

TEST(Envelope, MalformedMessagesAreRefusedClearly) {
  struct Case {
    Json message;
    const char* error;
  } cases[] = {
      {Json(), "expected an object"},
      {Json::array({"command", "x"}), "expected an object"},
      {"toggle_panel", "expected an object"},
      {{{"name", "x"}}, "\"kind\" must be a non-empty text"},
      {{{"kind", 1}, {"name", "x"}}, "\"kind\""},
      {{{"kind", ""}, {"name", "x"}}, "\"kind\""},
      {{{"kind", "command"}}, "\"name\" must be a non-empty text"},
      {{{"kind", "command"}, {"name", nullptr}}, "\"name\""},
      {{{"kind", "shell"}, {"name", "x"}}, "unknown kind \"shell\""},
      {{{"kind", "command"}, {"name", "x"}, {"args", Json::array()}}, "\"args\" must be an object"},
      {{{"kind", "command"}, {"name", "x"}, {"args", "a=1"}}, "\"args\" must be an object"},
  };
  for (const auto& c : cases) {
    auto r = parse_envelope(c.message);
    ASSERT_FALSE(r.ok()) << c.message.dump();
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << c.message.dump() << ": " << r.error().message;
  }
  auto ok = parse_envelope({{"kind", "command"}, {"name", "move_pet_window"}, {"args", {{"x", 1}}}});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->args["x"], 1);
  auto no_args = parse_envelope({{"kind", "app"}, {"name", "ready"}, {"args", nullptr}});
  ASSERT_TRUE(no_args.ok());
  EXPECT_TRUE(no_args->args.is_object());
}

TEST(Envelope, HostileSizesAreRefusedWithShortMessages) {
  auto nested = [](int depth) {
    Json v = 0;
    for (int i = 0; i < depth; ++i) v = Json::array({std::move(v)});
    return v;
  };
  const std::string huge(1 << 20, 'x');
  struct Case {
    Json message;
    const char* error;
  } cases[] = {
      {{{"kind", "event"}, {"name", "emit"}, {"args", {{"payload", nested(63)}}}}, "nested deeper than 64 levels"},
      {{{"kind", huge}, {"name", "x"}}, "unknown kind \"xxxx"},
      {{{"kind", "command"}, {"name", huge}}, "\"name\" is longer than 128 bytes"},
      {{{"kind", "command"}, {"name", std::string("toggle_panel\0", 13)}}, "control character"},
      {{{"kind", "command"}, {"name", "toggle\npanel"}}, "control character"},
  };
  for (const auto& c : cases) {
    auto r = parse_envelope(c.message);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message.substr(0, 200);
    EXPECT_LT(r.error().message.size(), 200u);
  }
  // Deep enough to exhaust the stack of a recursive copy, were it copied (built by moves only).
  Json deep = Json::object();
  deep["kind"] = "event";
  deep["name"] = "emit";
  deep["args"] = Json::object();
  deep["args"]["payload"] = nested(300000);
  auto refused = parse_envelope(deep);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "malformed call: nested deeper than 64 levels");
  // One level less is an ordinary call; a cut never splits a character.
  EXPECT_TRUE(parse_envelope({{"kind", "event"}, {"name", "emit"}, {"args", {{"payload", nested(62)}}}}).ok());
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "\xc3\xa9";
  auto r = parse_envelope({{"kind", "x" + accents}, {"name", "x"}});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(g_utf8_validate(r.error().message.data(), r.error().message.size(), nullptr)) << r.error().message;
}

namespace {

// Records what reached it; answers with the operation's name.
class Recorder final : public Facility {
 public:
  Recorder(std::string name, std::vector<std::pair<std::string_view, UrlScope>> ops, std::vector<std::string>& log)
      : name_(std::move(name)), log_(log) {
    std::vector<Operation> rows;
    for (auto [op, scope] : ops)
      rows.push_back({op, scope, [this, op](Runtime&, const Caller& caller, const Json& args, Reply reply) {
                        log_.push_back(caller.label + " " + name_ + "." + std::string(op) + " " + args.dump());
                        reply(Json(op));
                      }});
    declare(std::move(rows));
  }
  std::string_view name() const override { return name_; }
  std::vector<std::string> page_scripts() const override { return {"/* " + name_ + " */"}; }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

struct Fixture {
  MemoryRuntime shell;
  std::vector<std::string> calls;
  std::vector<std::string> commands;
  std::vector<std::string> ready;
  std::optional<Dispatcher> dispatcher;
  MemoryWindow* pet = nullptr;
  MemoryWindow* panel = nullptr;

  Fixture() {
    std::vector<std::unique_ptr<Facility>> fs;
    fs.push_back(std::make_unique<Recorder>(
        "http",
        std::vector<std::pair<std::string_view, UrlScope>>{{"send", UrlScope::http}, {"cancel", UrlScope::none}},
        calls));
    fs.push_back(std::make_unique<Recorder>(
        "opener", std::vector<std::pair<std::string_view, UrlScope>>{{"open_url", UrlScope::opener}}, calls));
    // Both windows may call every operation these tables declare.
    std::vector<GrantedOperation> all = {{"command.move_pet_window"},
                                         {"http.send", UrlScope::http},
                                         {"http.cancel"},
                                         {"opener.open_url", UrlScope::opener},
                                         {"app.ready"},
                                         {"app.log"},
                                         {"app.name"},
                                         {"app.version"},
                                         {"app.identifier"},
                                         {"event.emit"}};
    for (const auto& op : window_operations()) all.push_back({"window." + std::string(op.name)});
    PermissionSet permissions{{{"pet", all}, {"panel", all}}, "pets.example.com"};
    dispatcher.emplace(
        AppIdentity{"tidewisp-pet", "0.1.0", "com.tidewisp.pet"}, permissions, std::move(fs),
        CommandRows{{"move_pet_window", UrlScope::none, [this](Runtime&, const Caller&, const Json& args, Reply reply) {
                       commands.push_back("move_pet_window " + args.dump());
                       reply(Json(true));
                     }}});
    dispatcher->on_page_ready = [this](const Caller& c) { ready.push_back(c.label); };
    shell.default_scale = 2;
    pet = &shell.add({.label = "pet", .page = "/", .inner_size = {160, 200}, .position = LogicalPosition{100, 100}});
    panel = &shell.add({.label = "panel", .page = "/panel/", .inner_size = {380, 520}});
    pet->monitor = Monitor{"Virtual-1", {0, 0}, {2560, 1600}, 2};
  }

  Result<Json> send(const std::string& label, Json message, std::string uri = "tidewisp://localhost/") {
    std::optional<Result<Json>> answer;
    dispatcher->handle(shell, Caller{label, uri}, message, [&](Result<Json> r) { answer.emplace(std::move(r)); });
    if (!answer) return fail("<no answer yet>");
    return *answer;
  }
  Result<Json> send(const std::string& label, const char* kind, const char* name, Json args = Json::object()) {
    return send(label, {{"kind", kind}, {"name", name}, {"args", args}});
  }
};

}  // namespace

TEST(Dispatcher, WindowQueriesAnswerInThePagesShapes) {
  Fixture f;
  EXPECT_EQ(f.send("pet", "window", "outer_position").value(), (Json{{"x", 200}, {"y", 200}}));
  EXPECT_EQ(f.send("pet", "window", "outer_size").value(), (Json{{"width", 320}, {"height", 400}}));
  EXPECT_EQ(f.send("pet", "window", "inner_size").value(), (Json{{"width", 320}, {"height", 400}}));
  EXPECT_EQ(f.send("pet", "window", "scale_factor").value(), Json(2.0));
  EXPECT_EQ(f.send("pet", "window", "is_visible").value(), Json(true));
  EXPECT_EQ(f.send("pet", "window", "current_monitor").value(), (Json{{"name", "Virtual-1"},
                                                                      {"position", {{"x", 0}, {"y", 0}}},
                                                                      {"size", {{"width", 2560}, {"height", 1600}}},
                                                                      {"scaleFactor", 2.0},
                                                                      {"primary", false}}));
  EXPECT_EQ(f.send("panel", "window", "current_monitor").value(), Json(nullptr));
  EXPECT_EQ(f.send("panel", "window", "available_monitors").value(), Json::array());
  f.pet->monitors = {Monitor{"left", {-1920, 0}, {1920, 1080}, 1},
                     Monitor{std::nullopt, {0, 0}, {2560, 1600}, 2, true}};
  EXPECT_EQ(f.send("pet", "window", "available_monitors").value(), (Json{{{"name", "left"},
                                                                          {"position", {{"x", -1920}, {"y", 0}}},
                                                                          {"size", {{"width", 1920}, {"height", 1080}}},
                                                                          {"scaleFactor", 1.0},
                                                                          {"primary", false}},
                                                                         {{"name", nullptr},
                                                                          {"position", {{"x", 0}, {"y", 0}}},
                                                                          {"size", {{"width", 2560}, {"height", 1600}}},
                                                                          {"scaleFactor", 2.0},
                                                                          {"primary", true}}}));
  f.pet->fail_position = true;
  auto failed = f.send("pet", "window", "outer_position");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "window position unavailable");
}

TEST(Dispatcher, WindowOperationsActOnTheCallersOwnWindow) {
  Fixture f;
  EXPECT_TRUE(f.send("panel", "window", "set_position", {{"x", 10}, {"y", -20}}).ok());
  EXPECT_TRUE(f.send("panel", "window", "set_position", {{"x", 10.5}, {"y", 3}, {"logical", true}}).ok());
  EXPECT_TRUE(f.send("panel", "window", "hide").ok());
  EXPECT_TRUE(f.send("panel", "window", "show").ok());
  EXPECT_TRUE(f.send("panel", "window", "set_focus").ok());
  EXPECT_EQ(f.panel->log, (std::vector<std::string>{"move 10,-20", "move 21,6", "hide", "show", "focus"}));
  EXPECT_TRUE(f.pet->log.empty());

  // Unreadable positions move nothing.
  for (Json args : {Json{{"x", 1.5}, {"y", 0}}, Json{{"x", "1"}, {"y", 0}}, Json{{"y", 0}}, Json{{"x", 1e12}, {"y", 0}},
                    Json{{"x", 1}, {"y", 2}, {"logical", "yes"}}}) {
    auto r = f.send("panel", "window", "set_position", args);
    ASSERT_FALSE(r.ok()) << args.dump();
    EXPECT_NE(r.error().message.find("set_position"), std::string::npos);
  }
  EXPECT_EQ(f.panel->log.size(), 5u);
}

TEST(Dispatcher, DragAnswersWhenTheDragEnds) {
  Fixture f;
  std::optional<Result<Json>> answer;
  f.dispatcher->handle(f.shell, Caller{"pet", "tidewisp://localhost/"},
                       {{"kind", "window"}, {"name", "start_dragging"}},
                       [&](Result<Json> r) { answer.emplace(std::move(r)); });
  EXPECT_FALSE(answer.has_value());
  f.pet->finish_drag({300, 400});
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->ok());
  EXPECT_EQ(f.send("pet", "window", "outer_position").value(), (Json{{"x", 300}, {"y", 400}}));
}

TEST(Dispatcher, RefusedCallsRunNothing) {
  Fixture f;
  struct Case {
    std::string label;
    std::string uri;
    Json message;
  } cases[] = {
      {"pet",
       "tidewisp://localhost/",
       {{"kind", "window"}, {"name", "set_size"}, {"args", {{"width", 1}, {"height", 1}}}}},
      {"pet", "tidewisp://localhost/", {{"kind", "window"}, {"name", "close"}}},
      {"other", "tidewisp://localhost/", {{"kind", "window"}, {"name", "hide"}}},
      {"pet", "https://evil.example/", {{"kind", "command"}, {"name", "toggle_panel"}}},
      {"pet", "https://evil.example/", {{"kind", "event"}, {"name", "emit"}, {"args", {{"event", "x"}}}}},
      {"pet",
       "tidewisp://localhost/",
       {{"kind", "facility"}, {"name", "http.send"}, {"args", {{"url", "http://localhost/"}}}}},
      {"panel",
       "tidewisp://localhost/",
       {{"kind", "facility"}, {"name", "opener.open_url"}, {"args", {{"url", "file:///"}}}}},
      {"pet", "tidewisp://localhost/", {{"kind", "facility"}, {"name", "http"}}},
      {"pet", "tidewisp://localhost/", {{"kind", "app"}, {"name", "exit"}}},
      {"pet", "tidewisp://localhost/", {{"name", "toggle_panel"}}},
  };
  for (auto& c : cases) {
    auto r = f.send(c.label, c.message, c.uri);
    EXPECT_FALSE(r.ok()) << c.message.dump();
  }
  EXPECT_TRUE(f.calls.empty());
  EXPECT_TRUE(f.commands.empty());
  EXPECT_TRUE(f.shell.events.empty());
  EXPECT_TRUE(f.pet->log.empty());
  EXPECT_TRUE(f.pet->visible);
}

TEST(Dispatcher, CommandsFacilitiesEventsAndReadiness) {
  Fixture f;
  EXPECT_EQ(f.send("pet", "command", "move_pet_window", {{"x", 1}, {"y", 2}}).value(), Json(true));
  EXPECT_EQ(f.commands, (std::vector<std::string>{"move_pet_window {\"x\":1,\"y\":2}"}));

  EXPECT_EQ(f.send("panel", "facility", "http.send", {{"url", "http://127.0.0.1:18789/mcp"}}).value(), Json("send"));
  EXPECT_EQ(f.send("panel", "facility", "opener.open_url", {{"url", "https://example.org/"}}).value(),
            Json("open_url"));
  EXPECT_EQ(f.calls.size(), 2u);
  EXPECT_EQ(f.calls[0].rfind("panel http.send ", 0), 0u);
  // Granted but declared by no facility: a clear text, not a crash.
  auto missing = f.send("pet", "facility", "store.get", {{"store", "device.json"}, {"key", "k"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("store.get"), std::string::npos);

  EXPECT_TRUE(f.send("pet", "event", "emit", {{"event", "binding-updated"}, {"payload", {{"a", 1}}}}).ok());
  EXPECT_EQ(f.shell.events, (std::vector<EmittedEvent>{{"panel", "binding-updated", {{"a", 1}}},
                                                       {"pet", "binding-updated", {{"a", 1}}}}));
  EXPECT_FALSE(f.send("pet", "event", "emit", {{"payload", 1}}).ok());

  EXPECT_EQ(f.send("pet", "app", "version").value(), Json("0.1.0"));
  EXPECT_EQ(f.send("pet", "app", "identifier").value(), Json("com.tidewisp.pet"));
  EXPECT_EQ(f.send("pet", "app", "name").value(), Json("tidewisp-pet"));
  EXPECT_TRUE(f.send("panel", "app", "ready").ok());
  EXPECT_EQ(f.ready, (std::vector<std::string>{"panel"}));

  EXPECT_EQ(f.dispatcher->page_scripts(), (std::vector<std::string>{"/* http */", "/* opener */"}));
}

TEST(Dispatcher, APageReportIsReadLikeEveryCall) {
  Fixture f;
  EXPECT_EQ(f.send("panel", "app", "log", {{"level", "error"}, {"message", "console.error: e2e"}}).value(),
            Json(nullptr));
  EXPECT_EQ(f.send("pet", "app", "log", {{"level", "warn"}, {"message", ""}}).value(), Json(nullptr));
  const std::pair<Json, const char*> bad[] = {
      {{{"level", "info"}, {"message", "x"}}, "app.log: argument \"level\" must be \"warn\" or \"error\""},
      {{{"message", "x"}}, "app.log: argument \"level\" must be \"warn\" or \"error\""},
      {{{"level", "warn"}, {"message", 5}}, "app.log: argument \"message\" must be a text"},
  };
  for (const auto& [args, error] : bad) {
    auto r = f.send("pet", "app", "log", args);
    ASSERT_FALSE(r.ok()) << args.dump();
    EXPECT_EQ(r.error().message, error);
  }
}

TEST(Dispatcher, EveryRefusalCarriesItsCode) {
  Fixture f;
  struct Case {
    std::string label;
    std::string uri;
    Json message;
    ErrorCode code;
  } cases[] = {
      {"pet", "tidewisp://localhost/", Json::array(), ErrorCode::malformed},
      {"pet", "tidewisp://localhost/", {{"kind", "verb"}, {"name", "x"}}, ErrorCode::malformed},
      {"pet",
       "tidewisp://localhost/",
       {{"kind", "command"}, {"name", "Move_pet_window"}},
       ErrorCode::unknown_operation},
      {"pet", "tidewisp://localhost/", {{"kind", "window"}, {"name", "set_size"}}, ErrorCode::unknown_operation},
      {"other", "tidewisp://localhost/", {{"kind", "window"}, {"name", "hide"}}, ErrorCode::forbidden},
      {"pet", "https://evil.example/", {{"kind", "command"}, {"name", "move_pet_window"}}, ErrorCode::forbidden},
      {"pet",
       "tidewisp://localhost/",
       {{"kind", "facility"}, {"name", "http.send"}, {"args", {{"url", "http://localhost/"}}}},
       ErrorCode::out_of_scope},
      {"pet",
       "tidewisp://localhost/",
       {{"kind", "facility"}, {"name", "http.send"}, {"args", {{"url", 5}}}},
       ErrorCode::bad_argument},
      {"pet",
       "tidewisp://localhost/",
       {{"kind", "window"}, {"name", "set_position"}, {"args", {{"x", 1.5}, {"y", 0}}}},
       ErrorCode::bad_argument},
      {"pet",
       "tidewisp://localhost/",
       {{"kind", "event"}, {"name", "emit"}, {"args", {{"payload", 1}}}},
       ErrorCode::bad_argument},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.message.dump());
    auto r = f.send(c.label, c.message, c.uri);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(name_of(r.error().code), name_of(c.code)) << r.error().message;
  }
  // One text for a command outside the command set.
  EXPECT_EQ(f.send("pet", "command", "Move_pet_window").error().message, "unknown command \"Move_pet_window\"");
  EXPECT_TRUE(f.commands.empty());
}

TEST(Ipc, RefusalsCrossTheBridgeAsCodeAndText) {
  EXPECT_EQ(wire_error(fail(ErrorCode::bad_argument, "invalid argument \"x\"")),
            "[bad_argument] invalid argument \"x\"");
  // Code that gives no code of its own still says what failed.
  EXPECT_EQ(wire_error(fail("window position unavailable")), "[failed] window position unavailable");
}
