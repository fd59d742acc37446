#include "protocol/protocol.h"

#include <gtest/gtest.h>

using namespace quorvel;

TEST(Event, MinimalWireHasFourKeysInOrder) {
  EventFields f;
  f.message = "boom";
  f.tags = Json::object();
  f.extraJson = std::nullopt;
  f.title = "";
  Json w = Event(f).toWire();
  std::vector<std::string> keys;
  for (auto& [k, v] : w.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"message", "level", "eventType", "sdkVersion"}));
  EXPECT_EQ(w.dump(), R"({"message":"boom","level":"error","eventType":"error","sdkVersion":"0.4.2"})");
}

TEST(Event, FullWireKeyOrderAndScrubbing) {
  EventFields f;
  f.message = "m";
  f.level = SeverityLevel::fatal;
  f.userAgent = "ua";
  f.timestamp = "t";
  f.serviceName = " my app/v2 ";
  f.tags = Json{{"b", "1"}, {"apiKey", "k"}, {"a", "2"}};
  f.extraJson = R"({"password":"x"})";
  f.platform = "gtk";
  f.exception = Json{{"values", Json::array()}};
  f.release = "r";
  f.breadcrumbs = Json::array({Json{{"message", "signed in"}, {"data", Json{{"password", "hunter2"}, {"n", 1}}}}});
  Json w = Event(f).toWire();
  std::vector<std::string> keys;
  for (auto& [k, v] : w.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"message", "level", "eventType", "exception", "platform", "sdkVersion", "release",
                                      "serviceName", "tags", "extraJson", "timestamp", "breadcrumbs", "userAgent"}));
  EXPECT_EQ(w["breadcrumbs"].dump(), R"([{"message":"signed in","data":{"password":"[Filtered]","n":1}}])");
  EXPECT_EQ(w["level"], "fatal");
  EXPECT_EQ(w["eventType"], "error");
  EXPECT_EQ(w["serviceName"], "my-app-v2");
  EXPECT_EQ(w["tags"].dump(), R"({"b":"1","apiKey":"[Filtered]","a":"2"})");
  EXPECT_EQ(w["extraJson"], R"({"password":"[Filtered]"})");
  EventFields blank;
  blank.message = " \n";
  EXPECT_THROW(Event{blank}, std::invalid_argument);
}

TEST(Event, TryFromWire) {
  struct Row {
    const char* wire;
    bool ok;
    SeverityLevel level;
  } rows[] = {
      {R"({"message":"a"})", true, SeverityLevel::error},
      {R"({"message":"a","level":"warn"})", true, SeverityLevel::warning},
      {R"({"message":"a","level":"loud"})", true, SeverityLevel::error},
      {R"({"message":"a","level":" NOTICE "})", true, SeverityLevel::info},
      {R"({"message":"  "})", false, SeverityLevel::error},
      {R"([1])", false, SeverityLevel::error},
  };
  for (const auto& r : rows) {
    auto e = Event::tryFromWire(Json::parse(r.wire));
    ASSERT_EQ(e.has_value(), r.ok) << r.wire;
    if (e) {
      EXPECT_EQ(e->fields().level, r.level) << r.wire;
    }
  }
  auto e =
      Event::tryFromWire(Json::parse(R"({"message":5,"title":5,"tags":{"n":3,"s":"x"},"breadcrumbs":[1,{"a":1}]})"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->fields().message, "5");
  EXPECT_FALSE(e->fields().title);
  EXPECT_EQ(e->fields().tags.dump(), R"({"n":"3","s":"x"})");
  EXPECT_EQ(e->fields().breadcrumbs.dump(), R"([{"a":1}])");
  // A round trip keeps the wire form.
  EventFields f;
  f.message = "m";
  f.sessionId = "s";
  f.tags = Json{{"k", "v"}};
  Json w = Event(f).toWire();
  EXPECT_EQ(Event::tryFromWire(w)->toWire(), w);
}

TEST(Scrubber, SensitiveKeys) {
  for (const char* k : {"accessToken", "Authorization", "x-api-key", "oauth", "PASSWORD", "db_passwd", "private_key"})
    EXPECT_TRUE(Scrubber::isSensitiveKey(k)) << k;
  for (const char* k : {"tokens", "author", "password_hash", "", "---"}) EXPECT_FALSE(Scrubber::isSensitiveKey(k)) << k;
  Scrubber::setExtraFields({"Session-Key", "", "--"});
  EXPECT_TRUE(Scrubber::isSensitiveKey("mySessionKey"));
  Scrubber::setExtraFields({});
  EXPECT_FALSE(Scrubber::isSensitiveKey("mySessionKey"));
}

TEST(Scrubber, ValuesAndDepth) {
  Json v = Json::parse(R"({"token":"","secret":null,"pwd":{"a":1},"auth":[1],"list":[{"cookie":"c"}],"n":1})");
  EXPECT_EQ(
      Scrubber::scrub(v).dump(),
      R"({"token":"","secret":null,"pwd":"[Filtered]","auth":"[Filtered]","list":[{"cookie":"[Filtered]"}],"n":1})");
  // Ten nested maps, each with a sensitive key: levels 1..9 are filtered, level 10 is not.
  Json deep = Json{{"password", "x"}};
  for (int i = 0; i < 9; ++i) deep = Json{{"password", "x"}, {"next", deep}};
  Json s = Scrubber::scrub(deep);
  const Json* at = &s;
  for (int level = 1; level <= 10; ++level) {
    EXPECT_EQ((*at)["password"], level <= 9 ? "[Filtered]" : "x") << level;
    if (level < 10) at = &(*at)["next"];
  }
}

TEST(Scrubber, ScrubJsonPreservesBytes) {
  EXPECT_EQ(Scrubber::scrubJson("{ \"a\" : 1,\n \"b\": [2] }"), "{ \"a\" : 1,\n \"b\": [2] }");
  EXPECT_EQ(Scrubber::scrubJson("{ \"token\" : \"t\" , \"z\":1}"), R"({"token":"[Filtered]","z":1})");
  EXPECT_EQ(Scrubber::scrubJson("not json {"), "not json {");
}

TEST(Protocol, NormalizeServiceField) {
  struct Row {
    Text in, out;
  } rows[] = {{" my app/v2 ", "my-app-v2"},   {"__svc", "svc"},
              {"///", std::nullopt},          {std::nullopt, std::nullopt},
              {"a+b@c.d_e-f", "a+b@c.d_e-f"}, {"caf\xc3\xa9 x", "caf-x"}};
  for (const auto& r : rows) EXPECT_EQ(normalizeServiceField(r.in), r.out) << r.in.value_or("<none>");
  EXPECT_EQ(normalizeServiceField(std::string(200, 'a'))->size(), 128u);
}

TEST(Protocol, SanitizeAndHumanMessage) {
  struct Row {
    const char* in;
    const char* out;
  } names[] = {{"pkg._WidgetImpl", "Widget"},
               {"Impl", "Impl"},
               {" std.runtime_error ", "runtime_error"},
               {"trailing.", "trailing."},
               {"_x", "x"}};
  for (const auto& r : names) EXPECT_EQ(ExceptionPayloadBuilder::sanitizeTypeName(r.in), r.out) << r.in;

  ErrorValue e{"Exception: 123e4567-E89B-12d3-a456-426614174000", "std.runtime_error"};
  EXPECT_EQ(ExceptionPayloadBuilder::shortName(e), "<id>");
  ErrorValue same{"std.runtime_error", "std.runtime_error"};
  EXPECT_EQ(ExceptionPayloadBuilder::shortName(same), "runtime_error");
  ErrorValue prefixed{"runtime_error: disk full", "std.runtime_error"};
  EXPECT_EQ(ExceptionPayloadBuilder::shortName(prefixed), "disk full");
  ErrorValue dump{"Instance of Foo", "Foo"};
  EXPECT_EQ(ExceptionPayloadBuilder::shortName(dump), "Foo");
  ErrorValue empty{"", "quorvel.Oops"};
  EXPECT_EQ(ExceptionPayloadBuilder::messageOf(empty), "quorvel.Oops");
  EXPECT_EQ(ExceptionPayloadBuilder::typeName(empty), "Oops");
  ErrorValue noColonSpace{"Exception:x", "E"};
  EXPECT_EQ(ExceptionPayloadBuilder::shortName(noColonSpace), "Exception:x");
}

TEST(Protocol, FramesAndInAppRules) {
  struct Row {
    const char* uri;
    bool inApp;
  } rows[] = {{"native:libc.so.6", false},
              {"package:gtk/libgtk-3.so.0", false},
              {"package:quorvel/libzenquil_app.so", false},
              {"package:quorvel_toolkit/x", false},
              {"package:srv_auth/x", false},
              {"package:srvx_y/x", false},
              {"package:srv/x", false},
              {"package:zenquil/libzenquil_app.so", true},
              {"package:/odd", true},
              {"file:///opt/app/main.cpp", true},
              {"file://~/.cache/pkg-downloads/x.so", false},
              {"/abs/no/scheme", false}};
  for (const auto& r : rows) EXPECT_EQ(StackFrameBuilder::isInApp(r.uri), r.inApp) << r.uri;

  EXPECT_EQ(StackFrameBuilder::uriOf("/usr/lib/x86_64-linux-gnu/libc.so.6", "abort"), "native:libc.so.6");
  EXPECT_EQ(StackFrameBuilder::uriOf("/usr/lib/x86_64-linux-gnu/libgtk-3.so.0", "g"), "package:gtk/libgtk-3.so.0");
  EXPECT_EQ(StackFrameBuilder::uriOf("~/b/lib/libzenquil_app.so", "quorvel::x"), "package:quorvel/libzenquil_app.so");
  EXPECT_EQ(StackFrameBuilder::uriOf("~/b/lib/libzenquil_app.so", "zenquil::Page::build"),
            "package:zenquil/libzenquil_app.so");
  setenv("HOME", "/home/alice", 1);
  EXPECT_EQ(StackFrameBuilder::uriOf("/home/alice/src/app", "main"), "file://~/src/app");

  std::vector<TraceFrame> inner_first = {{"package:zenquil/libzenquil_app.so", 12, std::nullopt, "fail"},
                                         {"native:libc.so.6", std::nullopt, std::nullopt, ""}};
  Json frames = StackFrameBuilder::framesFromTrace(inner_first, "gtk");
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].dump(),
            R"({"platform":"gtk","inApp":false,"absPath":"native:libc.so.6","filename":"native:libc.so.6"})");
  EXPECT_EQ(
      frames[1].dump(),
      R"({"platform":"gtk","inApp":true,"absPath":"package:zenquil/libzenquil_app.so","filename":"libzenquil_app.so","package":"zenquil","module":"zenquil","functionName":"fail","lineno":12})");

  Json payload = ExceptionPayloadBuilder::fromError({"bad", "std.logic_error"}, inner_first, "gtk",
                                                    ExceptionMechanism{"gtk_error", false, false});
  EXPECT_EQ(payload["values"][0]["type"], "logic_error");
  EXPECT_EQ(payload["values"][0]["mechanism"].dump(), R"({"type":"gtk_error","handled":false,"synthetic":false})");
  EXPECT_EQ(ExceptionMechanism{""}.toWire()["type"], "generic");
}

TEST(Protocol, SeverityAndJsonHelpers) {
  EXPECT_EQ(Severity::tryFromMixed("Critical"), SeverityLevel::fatal);
  EXPECT_EQ(Severity::tryFromMixed(3), std::nullopt);
  EXPECT_TRUE(Severity::atLeast(SeverityLevel::error, SeverityLevel::warning));
  EXPECT_FALSE(Severity::atLeast(SeverityLevel::error, SeverityLevel::fatal));
  EXPECT_EQ(intMember(Json(1e300)), std::numeric_limits<long long>::max());
  EXPECT_EQ(intMember(Json("-99999999999999999999999")), std::numeric_limits<long long>::min());
  EXPECT_EQ(intMember(Json(" 42 ")), 42);
  EXPECT_EQ(intMember(Json("4.2")), std::nullopt);
  EXPECT_EQ(dumpJson(Json("a\xff")), "\"a\xef\xbf\xbd\"");
}
