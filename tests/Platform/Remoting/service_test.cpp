// Code-first registration and the check of a request against the service's operations.
#include <gtest/gtest.h>

#include "TestService.h"

namespace rem = corvane::remoting;
using corvane::test::MakeRemoteTestService;
using corvane::test::RemoteTestService;

namespace {

rem::Request Req(std::string op, std::vector<rem::NamedValue> values, std::string service = "TarvoService") {
  return {std::move(service), std::move(op), std::move(values)};
}

}  // namespace

TEST(RemoteService, RegistrationTakesTypesFromTheSignature) {
  const auto service = MakeRemoteTestService();
  const rem::Operation* mix = service->Find("mix");
  ASSERT_NE(nullptr, mix);
  EXPECT_EQ("Mix", mix->info.name);
  EXPECT_EQ(rem::Tag::TextList, mix->info.result);
  const std::vector<rem::Tag> want = {rem::Tag::Int32, rem::Tag::Int64, rem::Tag::Bool,
                                      rem::Tag::Double, rem::Tag::Text, rem::Tag::TextList};
  ASSERT_EQ(want.size(), mix->info.parameters.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i], mix->info.parameters[i].type) << i;
  EXPECT_EQ("Items", mix->info.parameters[5].name);
  EXPECT_EQ(rem::Tag::None, service->Find("Nothing")->info.result);
  EXPECT_EQ(16u, service->Describe().operations.size());
}

TEST(RemoteService, RegisteringANameTwiceIsRefused) {
  rem::ServiceDefinition service(rem::TarvoServiceIdentity());
  rem::ServiceClass<RemoteTestService> cls(service);
  cls.Operation("Echo", &RemoteTestService::EchoInt32, {"Value"});
  EXPECT_THROW(cls.Operation("ECHO", &RemoteTestService::EchoText, {"Value"}), std::logic_error);
  EXPECT_THROW(cls.Operation("Two", &RemoteTestService::Mix, {"A", "B", "C", "D", "a", "F"}), std::logic_error);
}

TEST(RemoteService, EachCallGetsItsOwnInstance) {
  const auto service = MakeRemoteTestService();
  rem::Arguments args{rem::Value{int32_t{5}}};
  const int before = RemoteTestService::made.load();
  EXPECT_EQ(rem::Value{int32_t{5}}, service->Find("EchoInt32")->invoke(args));
  EXPECT_EQ(rem::Value{int32_t{5}}, service->Find("EchoInt32")->invoke(args));
  EXPECT_EQ(before + 2, RemoteTestService::made.load());
  EXPECT_EQ(0, RemoteTestService::alive.load());
}

TEST(RemoteService, BindOrdersValuesIgnoringCaseAndWidensInt32) {
  const auto service = MakeRemoteTestService();
  auto request = Req("MIX", {{"items", rem::TextList{u"x"}}, {"NAME", std::u16string(u"n")}, {"ratio", 0.5},
                             {"flag", true}, {"total", int32_t{-3}}, {"count", int32_t{2}}});
  const rem::Operation* op = nullptr;
  rem::Arguments args;
  std::string error;
  ASSERT_TRUE(service->Bind(request, &op, &args, &error)) << error;
  EXPECT_EQ("Mix", op->info.name);
  ASSERT_EQ(6u, args.size());
  EXPECT_EQ(rem::Value{int32_t{2}}, args[0]);
  EXPECT_EQ(rem::Value{int64_t{-3}}, args[1]);
  EXPECT_EQ(rem::Value{rem::TextList{u"x"}}, args[5]);
  EXPECT_EQ((rem::TextList{u"2", u"-3", u"true", u"0.5", u"n", u"x"}), std::get<rem::TextList>(op->invoke(args)));
}

TEST(RemoteService, BindErrorsNameWhatIsWrong) {
  const auto service = MakeRemoteTestService();
  struct Case {
    rem::Request request;
    const char* error;
  } cases[] = {
      {Req("EchoInt32", {}), "Missing parameter \"Value\" of operation EchoInt32"},
      {Req("EchoInt32", {{"Value", int32_t{1}}, {"Speed", int32_t{2}}}),
       "Unknown parameter \"Speed\" of operation EchoInt32"},
      {Req("EchoInt32", {{"Value", int32_t{1}}, {"VALUE", int32_t{2}}}),
       "Parameter \"Value\" of operation EchoInt32 given twice"},
      {Req("EchoInt32", {{"Value", std::u16string(u"1")}}),
       "Parameter \"Value\" of operation EchoInt32 is text, expected int32"},
      {Req("EchoInt32", {{"Value", int64_t{1}}}), "Parameter \"Value\" of operation EchoInt32 is int64, expected int32"},
      {Req("EchoDouble", {{"Value", int32_t{1}}}), "Parameter \"Value\" of operation EchoDouble is int32, expected double"},
      {Req("EchoList", {{"Value", rem::Value{}}}), "Parameter \"Value\" of operation EchoList is none, expected text list"},
      {Req("Launch", {}), "Unknown operation \"Launch\" of service TarvoService"},
      {Req("EchoInt32", {}, "OtherService"), "Unknown service \"OtherService\""},
  };
  for (auto& c : cases) {
    const rem::Operation* op = nullptr;
    rem::Arguments args;
    std::string error;
    EXPECT_FALSE(service->Bind(c.request, &op, &args, &error)) << c.error;
    EXPECT_EQ(c.error, error);
  }
}
