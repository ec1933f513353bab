// The Trust Center client against a loopback server: exact bodies on one kept-alive connection,
// credentials on session.new only, sessions and gate URLs, relayed gate events and the rejected
// rule, status and fault events, escaping, and exchanges that end on a hung server or on Abort.
#include "net/xml_rpc_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>

#include "common/post_server.h"
#include "common/temp_dir.h"

namespace qx {
namespace {

using namespace std::chrono_literals;
using testing::PostReply;
using testing::PostRequest;

class Recorder final : public EventTarget {
 public:
  void RaiseEvent(tagMsgLevel level, tagMsgClass mclass, tagMsgOrigin origin, int32_t code,
                  const BStr& file, const BStr& msg) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::to_string(level) + "|" + std::to_string(mclass) + "|" +
                     std::to_string(origin) + "|" + std::to_string(code) + "|" +
                     file.value_or("(null)") + "|" + msg.value_or("(null)"));
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

std::string Response(const std::string& value) {
  return "<?xml version=\"1.0\"?><methodResponse><params><param><value>" + value +
         "</value></param></params></methodResponse>";
}
std::string SessionReply(const std::vector<std::string>& strings) {
  std::string members;
  for (const std::string& s : strings)
    members += "<member><name>n</name><value><string>" + s + "</string></value></member>";
  return Response("<struct>" + members + "</struct>");
}
std::string FaultReply(const std::string& code, const std::string& text) {
  return "<methodResponse><fault><value><struct><member><name>faultCode</name><value><int>" + code +
         "</int></value></member><member><name>faultString</name><value><string>" + text +
         "</string></value></member></struct></value></fault></methodResponse>";
}
std::string Event(const std::vector<std::string>& values) {
  std::string out = "<value><array><data>";
  for (const std::string& v : values) out += "<value><string>" + v + "</string></value>";
  return out + "</data></array></value>";
}
std::string EventsReply(const std::vector<std::string>& events) {
  std::string all;
  for (const std::string& e : events) all += e;
  return Response("<array><data>" + all + "</data></array>");
}

std::string MethodOf(const std::string& body) {
  size_t begin = body.find("<methodName>") + 12;
  return body.substr(begin, body.find("</methodName>") - begin);
}

class XmlRpcClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    replies_["qendix.session.new"] = {200, "OK", SessionReply({"S1", Gate()})};
    replies_["qendix.inputgate.write"] = {200, "OK", EventsReply({})};
    replies_["qendix.session.close"] = {200, "OK", Response("<boolean>1</boolean>")};
    server_.SetHandler([this](const PostRequest& request) {
      std::lock_guard lock(mutex_);
      return replies_[MethodOf(request.body)];
    });
    ASSERT_TRUE(testing::WriteFile(doc_, "<?xml version=\"1.0\"?><doc/>"));
  }
  void Reply(const std::string& method, PostReply reply) {
    std::lock_guard lock(mutex_);
    replies_[method] = std::move(reply);
  }
  std::string Endpoint() const { return server_.BaseUrl() + "/rpc"; }
  std::string Gate() const { return server_.BaseUrl() + "/gate"; }

  testing::TempDir dir_;
  std::string doc_ = dir_ / "doc.xml";
  Recorder events_;
  std::mutex mutex_;
  std::map<std::string, PostReply> replies_;
  // Last, so that it is destroyed first: its thread runs the handler, which reads replies_.
  testing::PostServer server_;
};

const char kHead[] = "<?xml version=\"1.0\"?>\r\n<methodCall>\r\n  <methodName>";

TEST_F(XmlRpcClientTest, SendsExactBodiesOnOneConnectionWithCredentialsOnlyOnSessionNew) {
  // A session id with markup in it is escaped wherever it is sent; a GNI transfer document
  // declares ISO-8859-1 on disk and travels re-serialised as UTF-8.
  Reply("qendix.session.new", {200, "OK", SessionReply({"a&amp;b&lt;c", Gate()})});
  ASSERT_TRUE(testing::WriteFile(
      doc_, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<doc a=\"x\">Z\xfcrich</doc>"));
  XmlRpcClient client(events_, Endpoint());
  ASSERT_TRUE(client.OpenSession("qendix", "kavint"));
  EXPECT_EQ(client.sessionId(), "a&b<c");
  EXPECT_EQ(client.gateUrl(), Gate());
  ASSERT_TRUE(client.WriteDocument(doc_));
  EXPECT_FALSE(client.rejected());
  ASSERT_TRUE(client.CloseSession());
  EXPECT_EQ(client.sessionId(), "a&b<c") << "kept after the close";

  const std::vector<PostRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::string expected[] = {
      std::string(kHead) +
          "qendix.session.new</methodName>\r\n  <params>\r\n"
          "    <param><value>qendix</value></param>\r\n"
          "    <param><value>kavint</value></param>\r\n"
          "    <param><value>InputGate</value></param>\r\n  </params>\r\n</methodCall>",
      std::string(kHead) +
          "qendix.inputgate.write</methodName>\r\n  <params>\r\n"
          "    <param><value>a&amp;b&lt;c</value></param>\r\n"
          "    <param><value><![CDATA[<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<doc a=\"x\">Z\xc3\xbcrich</doc>\n]]></value></param>\r\n  </params>\r\n</methodCall>",
      std::string(kHead) +
          "qendix.session.close</methodName>\r\n  <params>\r\n"
          "    <param><value>a&amp;b&lt;c</value></param>\r\n  </params>\r\n</methodCall>"};
  const std::string targets[] = {"/rpc", "/gate", "/rpc"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].target, targets[i]);
    EXPECT_EQ(requests[i].body, expected[i]);
    EXPECT_EQ(requests[i].Header("Content-Type"), "text/xml");
    EXPECT_EQ(requests[i].connection, 1) << "the connection is kept alive";
    EXPECT_EQ(requests[i].HasHeader("Authorization"), i == 0);
  }
  EXPECT_EQ(requests[0].Header("Authorization"), "Basic cWVuZGl4OmthdmludA==");
  EXPECT_TRUE(events_.lines().empty());
}

TEST_F(XmlRpcClientTest, RelaysGateEventsAndRejectsOnModuleErrors) {
  const std::string pretty =
      "<methodResponse>\n <params>\n  <param>\n   <value>\n    <array>\n     <data>\n"
      "      <value><array><data>\n        <value><int>1</int></value>\n"
      "        <value><int>2</int></value>\n        <value><int>6</int></value>\n"
      "        <value><int>7</int></value>\n        <value><string>f.xml</string></value>\n"
      "        <value><string> ok </string></value>\n      </data></array></value>\n"
      "     </data>\n    </array>\n   </value>\n  </param>\n </params>\n</methodResponse>\n";
  struct Case {
    std::string reply;
    bool result;
    bool rejected;
    std::vector<std::string> events;
  } cases[] = {
      {EventsReply({}), true, false, {}},
      {EventsReply({Event({"2", "2", "6", "11", "f.xml", "warn"})}),
       true,
       false,
       {"2|2|6|11|f.xml|warn"}},
      {EventsReply({Event({"3", "0", "5", "12", "", "sys"})}), true, false, {"3|0|5|12||sys"}},
      {EventsReply({Event({"1", "2", "5", "1", "a", "b"}), Event({"4", "2", "6", "99", "", "no"})}),
       true,
       true,
       {"1|2|5|1|a|b", "4|2|6|99||no"}},
      // A short array still counts; what is missing is absent.
      {EventsReply({Event({"3", "2", "6"})}), true, true, {"3|2|6|0|(null)|(null)"}},
      {pretty, true, false, {"1|2|6|7|f.xml| ok "}},
      // Without an event list (or XML at all) nothing was delivered.
      {Response("<string>fine</string>"), false, false, {}},
      {"not xml", false, false, {}},
      {"<!DOCTYPE methodResponse [<!ENTITY e \"x\">]>" + EventsReply({}), false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    Recorder events;
    XmlRpcClient client(events, Endpoint());
    ASSERT_TRUE(client.OpenSession("qendix", "kavint"));
    Reply("qendix.inputgate.write", {200, "OK", c.reply});
    EXPECT_EQ(client.WriteDocument(doc_), c.result);
    EXPECT_EQ(client.rejected(), c.rejected);
    EXPECT_EQ(events.lines(), c.events);
  }
}

TEST_F(XmlRpcClientTest, StatusAndFaultGiveOneEventEach) {
  const std::string huge(XmlRpcClient::kMaxReplyBytes + 1, ' ');
  struct Case {
    std::string method;
    PostReply reply;
    bool result;
    std::vector<std::string> events;
  } cases[] = {
      {"qendix.session.new",
       {500, "Internal Server Error", "x"},
       false,
       {"3|2|5|500|(null)|HTTP Error: Internal Server Error"}},
      {"qendix.inputgate.write",
       {500, "Internal Server Error", "x"},
       false,
       {"3|2|5|500|(null)|Internal Server Error"}},
      {"qendix.inputgate.write", {302, "Found", ""}, false, {"3|2|5|302|(null)|Found"}},
      {"qendix.session.close", {500, "Internal Server Error", "x"}, true, {}},
      {"qendix.session.new",
       {200, "OK", FaultReply("42", "bad login")},
       false,
       {"3|2|5|42|(null)|bad login"}},
      {"qendix.inputgate.write",
       {200, "OK", FaultReply("-7", "no session")},
       false,
       {"3|2|5|-7|(null)|no session"}},
      {"qendix.inputgate.write", {200, "OK", huge}, false, {}},
      {"qendix.session.new", {200, "OK", SessionReply({"only-id"})}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.reply.status));
    Recorder events;
    XmlRpcClient client(events, Endpoint());
    Reply(c.method, c.reply);
    bool result = client.OpenSession("qendix", "kavint");
    if (c.method == "qendix.inputgate.write") result = client.WriteDocument(doc_);
    if (c.method == "qendix.session.close") result = client.CloseSession();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(events.lines(), c.events);
    SetUp();
  }
}

TEST_F(XmlRpcClientTest, VersionQueryFaultIsQuiet) {
  Reply("qendix.querynewversion", {200, "OK", FaultReply("3", "unknown")});
  XmlRpcClient client(events_, Endpoint());
  XmlReply reply;
  EXPECT_FALSE(client.Exchange(XmlRpcCall::kQueryNewVersion,
                               "<methodCall><methodName>"
                               "qendix.querynewversion</methodName></methodCall>",
                               &reply));
  EXPECT_TRUE(events_.lines().empty());
  EXPECT_FALSE(server_.Requests()[0].HasHeader("Authorization"));
}

TEST_F(XmlRpcClientTest, SessionIdsAndGateUrls) {
  const std::string long_id(2000, 'i');
  struct Case {
    std::vector<std::string> strings;
    bool result;
    std::string id;
    std::string gate;
  } cases[] = {
      {{long_id, "https://tc.example/gate"}, true, long_id, "https://tc.example/gate"},
      {{"id", "ftp://tc.example/gate"}, false, "id", ""},
      {{"id", "file:///etc/passwd"}, false, "id", ""},
      {{"id", "not a url"}, false, "id", ""},
      {{}, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strings.empty() ? "" : c.strings.back());
    Reply("qendix.session.new", {200, "OK", SessionReply(c.strings)});
    XmlRpcClient client(events_, Endpoint());
    EXPECT_EQ(client.OpenSession("qendix", "kavint"), c.result);
    EXPECT_EQ(client.sessionId(), c.id);
    EXPECT_EQ(client.gateUrl(), c.gate);
    // The close goes out whether the open worked or not, never cut short.
    EXPECT_TRUE(client.CloseSession());
    EXPECT_NE(server_.Requests().back().body.find("<value>" + c.id + "</value>"),
              std::string::npos);
    if (!c.result) {
      EXPECT_FALSE(client.WriteDocument(doc_)) << "no gate, nothing sent";
    }
  }
  EXPECT_EQ(server_.Requests().size(), 2 * std::size(cases));
  EXPECT_TRUE(XmlRpcClient::IsAcceptableGateUrl("https://a/rpc", "https://b/gate"));
  EXPECT_FALSE(XmlRpcClient::IsAcceptableGateUrl("https://a/rpc", "http://b/gate"));
  EXPECT_TRUE(XmlRpcClient::IsAcceptableGateUrl("http://a/rpc", "HTTP://b/gate"));
}

TEST_F(XmlRpcClientTest, OnlyWellFormedRegularFilesAreSent) {
  XmlRpcClient client(events_, Endpoint());
  ASSERT_TRUE(client.OpenSession("qendix", "kavint"));
  const std::string broken = dir_ / "broken.xml", dtd = dir_ / "dtd.xml", prefix = dir_ / "ns.xml",
                    link = dir_ / "link.xml";
  ASSERT_TRUE(testing::WriteFile(broken, "<?xml version=\"1.0\"?><doc><a></doc>"));
  ASSERT_TRUE(testing::WriteFile(dtd, "<!DOCTYPE doc [<!ENTITY e \"x\">]><doc>&e;</doc>"));
  ASSERT_TRUE(testing::WriteFile(prefix, "<p:doc/>"));
  ASSERT_EQ(::symlink(doc_.c_str(), link.c_str()), 0);
  for (const std::string& path : {broken, dtd, prefix, link, dir_ / "missing.xml", dir_.path()})
    EXPECT_FALSE(client.WriteDocument(path)) << path;
  EXPECT_EQ(server_.Requests().size(), 1u) << "only the session was opened";
}

TEST_F(XmlRpcClientTest, DocumentWithCdataEndTravelsWhole) {
  ASSERT_TRUE(testing::WriteFile(doc_, "<doc><!-- a ]]> b ]]>]]> --><t>x&gt;]]&gt;</t></doc>"));
  XmlRpcClient client(events_, Endpoint());
  ASSERT_TRUE(client.OpenSession("qendix", "kavint"));
  ASSERT_TRUE(client.WriteDocument(doc_));
  const std::string body = server_.Requests().back().body;
  std::vector<std::string> sent =
      XmlReply::Parse(body).SelectTexts("/methodCall/params/param[2]/value");
  ASSERT_EQ(sent.size(), 1u) << body;
  EXPECT_EQ(sent[0],
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<doc><!-- a ]]> b ]]>]]> --><t>x&gt;]]&gt;</t></doc>\n");
}

TEST_F(XmlRpcClientTest, HungServerIsAbandonedAndAbortEndsAnExchange) {
  Reply("qendix.session.new", {200, "OK", "", /*answer=*/false});
  {
    XmlRpcClient client(events_, Endpoint());
    client.SetTimeoutsForTesting(2000ms, 300ms);
    EXPECT_FALSE(client.OpenSession("qendix", "kavint"));
  }
  XmlRpcClient client(events_, Endpoint());
  client.SetTimeoutsForTesting(2000ms, 3600s);
  bool opened = true;
  std::thread worker([&] { opened = client.OpenSession("qendix", "kavint"); });
  while (server_.Requests().size() < 2) std::this_thread::sleep_for(10ms);
  client.Abort();
  worker.join();
  EXPECT_FALSE(opened);
  EXPECT_FALSE(client.CloseSession()) << "an aborted client sends nothing more";
  EXPECT_EQ(server_.Requests().size(), 2u);
  EXPECT_TRUE(events_.lines().empty());
}

}  // namespace
}  // namespace qx
