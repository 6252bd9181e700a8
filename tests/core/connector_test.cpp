// The catalogue-server client against the loopback catalogue fixture: the
// signed envelope, reply reading, the callback rule, the activity counter and
// the plain-text fetch.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/AppCore.h"
#include "core/Connector.h"
#include "platform/foundation/RunLoop.h"
#include "support/CatalogueFixture.h"
#include "support/MainLoop.h"

namespace kvn {
namespace {

using test::CatalogueServer;
using test::CoreEnv;

// The bodies are compared byte for byte, so key order, spacing, escaping and signature are all
// pinned. A change in the text of the query changes the signature too, so both have to be updated
// together.
TEST(ConnectorEnvelope, GoldenBodies) {
    CoreEnv env;
    struct Row {
        // nullopt stands for a request without a command dictionary; the fixed entries are then
        // the whole query.
        std::optional<Dict> command;
        std::string body;
    } rows[] = {
        // No command dictionary: exactly the three fixed entries.
        {std::nullopt,
         "act=index&sign=C76F04888D51CEEFCAB83481CB33F1D0&query={\"appid\":\"3\",\"appver\":\"2.5\",\"free\":\"0\"}"},
        // The command's "appid" wins; keys sorted; the JSON text is not form-encoded.
        {Dict{{"cmd", "5"}, {"appid", "9"}, {"channels", Array{"101", "7"}}, {"name", "Радио «Эхо» & co"}},
         "act=index&sign=66469272C40DFCEF3796B811D941D6A1&query={\"appid\":\"9\",\"appver\":\"2.5\",\"channels\":"
         "[\"101\",\"7\"],\"cmd\":\"5\",\"free\":\"0\",\"name\":\"Радио «Эхо» & co\"}"},
    };
    // Merging comes first, so the signed and sent text already holds the fixed entries next to the
    // command's own.
    for (const auto& row : rows)
        EXPECT_EQ(Connector::formPostData(Connector::mergedRequest(row.command)), row.body);
}

// Digests are expected as 32 upper-case hex digits. The Cyrillic row makes sure that text outside
// ASCII is hashed over its UTF-8 bytes.
TEST(ConnectorEnvelope, Md5Vectors) {
    struct {
        const char* text;
        const char* md5;
    } rows[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"The quick brown fox jumps over the lazy dog", "9E107D9D372BB6826BD81D3542A419D6"},
        {"Привет", "8A669E9418750C81AB90AE159A8EC410"},
    };
    for (const auto& r : rows) EXPECT_EQ(Connector::calcMD5(r.text), r.md5) << r.text;
}

// Only an array or a dictionary at the top level counts as a reply. Valid JSON such as 5 or null
// is turned down just like broken JSON, an HTML page or text that is not UTF-8.
TEST(ConnectorReplies, ParseTable) {
    struct {
        std::string text;
        std::optional<Value::Kind> kind;
    } rows[] = {
        {"[]", Value::Kind::Array},
        {"{}", Value::Kind::Dict},
        {"{\"count\":12}", Value::Kind::Dict},
        {"5", std::nullopt},
        {"null", std::nullopt},
        {"\"text\"", std::nullopt},
        {"", std::nullopt},
        {"<html><body>502 Bad Gateway</body></html>", std::nullopt},
        {"[\"\xff\xfe\"]", std::nullopt},
        {"[1,2", std::nullopt},
    };
    for (const auto& r : rows) {
        auto v = Connector::parseAnswer(r.text);
        // Has to be an ASSERT: the next line reads the expected kind, which exists only if both
        // sides agree that there is a value.
        ASSERT_EQ(v.has_value(), r.kind.has_value()) << r.text;
        if (v) { EXPECT_EQ(v->kind(), *r.kind) << r.text; }
    }
}

// Every reply kind over the wire, both modes; the fixture checks each signature.
TEST(ConnectorReplies, OverTheWireBothModes) {
    CatalogueServer server;
    ASSERT_TRUE(server.ok());
    CoreEnv env(server.url("/"));
    env.makeCore();
    // Each row has a command number of its own, because the script looks replies up by that
    // number.
    struct Row {
        const char* cmd;
        Value spec;
        std::optional<Value::Kind> kind;
    };
    // The status 500 row still yields a dictionary: the body decides, not the HTTP status. A
    // dropped connection and an unreadable body look the same to the caller, as no value.
    std::vector<Row> rows = {
        {"20", Dict{{"json", Array{}}}, Value::Kind::Array},
        {"21", Dict{{"json", Dict{{"count", 3}}}}, Value::Kind::Dict},
        {"22", Dict{{"body", "5"}}, std::nullopt},
        {"23", Dict{{"body", "null"}}, std::nullopt},
        {"24", Dict{{"body", ""}}, std::nullopt},
        {"25", Dict{{"body", "<html>oops</html>"}, {"content_type", "text/html"}}, std::nullopt},
        {"26", Dict{{"body_hex", "5b22ff225d"}}, std::nullopt},
        {"27", Dict{{"status", 500}, {"json", Dict{{"error", "busy"}}}}, Value::Kind::Dict},
        {"28", Dict{{"drop", true}}, std::nullopt},
    };
    Dict perCmd;
    // Script and expectations come from the same table. A reply that is not wrapped in an array is
    // served each time, which the sync and the async request for one command both need.
    for (const auto& r : rows) perCmd[r.cmd] = r.spec;
    server.setScript(Dict{{"cmd", perCmd}});

    for (const auto& r : rows) {
        auto reply = Connector::performSyncJSONRequest(Dict{{"cmd", r.cmd}}, server.url("/"));
        ASSERT_EQ(reply.has_value(), r.kind.has_value()) << "sync cmd " << r.cmd;
        if (reply) { EXPECT_EQ(reply->kind(), *r.kind) << "sync cmd " << r.cmd; }

        int calls = 0;
        bool onMain = false;
        // These locals are captured by reference, so the callback must have come before the loop
        // turn ends; the wait below sees to that.
        std::optional<Value> asyncReply;
        Connector::performAsyncJSONRequest(Dict{{"cmd", r.cmd}}, server.url("/"),
                                           [&](const std::optional<Value>& v) {
                                               ++calls;
                                               onMain = isMainThread();
                                               asyncReply = v;
                                           });
        // The callback may not come before the main loop gets to run.
        EXPECT_EQ(calls, 0);
        ASSERT_TRUE(test::runMainUntil([&] { return calls > 0; }, 20)) << "async cmd " << r.cmd;
        // Leaves time for a second callback to show up, so that the count of 1 means exactly once.
        test::spinMain(0.05);
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(onMain);
        ASSERT_EQ(asyncReply.has_value(), r.kind.has_value()) << "async cmd " << r.cmd;
    }
    EXPECT_EQ(AppCore::networkActivityCount(), 0);
    // The counter can reach zero before the main loop has switched the indicator off, so this
    // waits for the shell.
    test::runMainUntil([&] { return !env.shell->indicatorVisible; }, 2);
    EXPECT_FALSE(env.shell->indicatorVisible);

    Array recorded = server.requests();
    // Nine rows in two modes make 18 requests. The dropped ones are recorded too, so a silent
    // retry would raise the number.
    ASSERT_EQ(recorded.size(), rows.size() * 2);
    for (const Value& req : recorded) {
        EXPECT_TRUE(req.find("sign_ok")->boolValue());
        EXPECT_EQ(req.find("method")->asString(), "POST");
        EXPECT_EQ(req.find("path")->asString(), "/");
        const Value& q = *req.find("query");
        // The commands above carry nothing but "cmd", so these three entries must have been added
        // by the client.
        EXPECT_EQ(q.find("appver")->asString(), "2.5");
        EXPECT_EQ(q.find("appid")->asString(), "3");
        EXPECT_EQ(q.find("free")->asString(), "0");
    }
}

TEST(ConnectorRule, RefusedRequestsSendNothingAndCallBackLater) {
    CatalogueServer server;
    ASSERT_TRUE(server.ok());
    CoreEnv env(server.url("/"));
    auto core = env.makeCore();
    // Both settings are needed: cellular alone is fine, and the permission matters only on
    // cellular.
    core->setE3GAllowed(false);
    env.setConnection(ConnectionStatusCellular);

    EXPECT_FALSE(Connector::performSyncJSONRequest(Dict{{"cmd", "13"}}, server.url("/")).has_value());
    int calls = 0;
    // Starts with a value, so that finding none at the end shows that the callback ran and passed
    // an empty reply.
    std::optional<Value> reply = Value(1);
    Connector::performAsyncJSONRequest(Dict{{"cmd", "1"}}, server.url("/"), [&](const std::optional<Value>& v) {
        ++calls;
        reply = v;
    });
    EXPECT_EQ(calls, 0);   // never from inside the sending call
    EXPECT_EQ(AppCore::networkActivityCount(), 0);
    // The refusal is reported through the main loop, which has to run for the callback to arrive.
    test::spinMain(0.2);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(reply.has_value());
    EXPECT_EQ(AppCore::networkActivityCount(), 0);
    EXPECT_TRUE(server.requests().empty());
}

TEST(ConnectorRule, RequestWithoutTargetIsSent) {
    CatalogueServer server;
    ASSERT_TRUE(server.ok());
    CoreEnv env(server.url("/"));
    env.makeCore();
    Connector::performAsyncJSONRequest(Dict{{"cmd", "8"}, {"uid", "ab12"}}, server.url("/"), nullptr);
    // There is no callback to wait for, so both conditions are needed: the counter could be zero
    // before the request starts, and the request could be recorded before it has ended.
    ASSERT_TRUE(test::runMainUntil([&] { return AppCore::networkActivityCount() == 0 && !server.requestsWithCmd("8").empty(); }, 10));
    EXPECT_EQ(server.requestsWithCmd("8")[0].find("query")->find("uid")->asString(), "ab12");
}

// ---- The plain-text fetch ----------------------------------------------------

// Feeds gatherText the given chunks, one per read.
std::string gather(const std::vector<std::string>& chunks) {
    size_t i = 0;
    // The reader returns the number of bytes it put into the buffer, and 0 at the end of the data.
    return Connector::gatherText([&](char* buf, size_t max) -> long {
        if (i == chunks.size()) return 0;
        const std::string& c = chunks[i++];
        // A test chunk must fit into one read, since the rows count on chunk borders staying where
        // they were cut. The largest one here has 1024 bytes.
        EXPECT_LE(c.size(), max);
        std::copy(c.begin(), c.end(), buf);
        return long(c.size());
    });
}

// Cuts by bytes, so a two-byte letter may be torn apart, which some rows rely on. The last piece
// may be shorter: 30000 bytes in pieces of 1024 give 29 full ones and one of 304. The size must be
// above zero, or the loop would not end.
std::vector<std::string> split(const std::string& text, size_t size) {
    std::vector<std::string> out;
    for (size_t p = 0; p < text.size(); p += size) out.push_back(text.substr(p, size));
    return out;
}

TEST(ConnectorPlainText, ChunkTable) {
    CoreEnv env;
    auto core = env.makeCore();
    const std::string big(30000, 'a');
    const std::string cyr = "Сейчас в эфире: Кино — Группа крови";
    // The Cyrillic text cut inside its first two-byte letter.
    const std::string cutInLetter1 = cyr.substr(0, 1), cutInLetter2 = cyr.substr(1);
    // The limit is checked between reads and never cuts a chunk: ten chunks of 1024 reach 10240
    // exactly, while ten of 1000 make only 10000, so an eleventh is read and the text ends at
    // 11000.
    struct Row {
        const char* name;
        std::vector<std::string> chunks;
        std::string expected;
        // Bytes read, whether or not they end up in the text: "first " and the bad chunk make 6 +
        // 3 = 9, and "third" is never read. With the bad continuation it is 4 + 6 = 10, though
        // only the 3 bytes of "ok " are returned.
        int64_t traffic;
    } rows[] = {
        {"full 1024-byte chunks stop at 10240", split(big, 1024), big.substr(0, 10240), 10240},
        {"1000-byte chunks stop at 11000", split(big, 1000), big.substr(0, 11000), 11000},
        {"a short reply is read whole", {std::string(500, 'b')}, std::string(500, 'b'), 500},
        {"a chunk neither UTF-8 nor ASCII ends the read", {"first ", "\xff\xfe\xfd", "third"}, "first ", 9},
        {"a letter split across chunks is carried", {cutInLetter1, cutInLetter2}, cyr, int64_t(cyr.size())},
        {"a letter split in every chunk", split(cyr, 3), cyr, int64_t(cyr.size())},
        {"a carried start with a bad continuation ends the read", {"ok \xd0", "A rest"}, "ok ", 10},
        {"nothing read", {}, "", 0},
    };
    for (const auto& r : rows) {
        // The rows share one core, so the counter has to start from zero each time.
        core->resetTrafficCounters();
        EXPECT_EQ(gather(r.chunks), r.expected) << r.name;
        EXPECT_EQ(core->traffic_wlan_current(), r.traffic) << r.name;
    }
}

TEST(ConnectorPlainText, LoopbackUserAgentRedirectTrafficAndStall) {
    const std::string body = "[playlist]\nFile1=http://radio.example/stream\nTitle1=Радио\n";
    // The stalling reply sends 100 of its 400 bytes and then goes quiet, so only the client's own
    // stall limit can end the read early.
    CatalogueServer server(Dict{{"get", Dict{{"/moved", Dict{{"redirect", "/list.pls"}}},
                                             {"/list.pls", Dict{{"body", body}}},
                                             {"/stall", Dict{{"body", std::string(400, 's')}, {"stall", 20}, {"stall_after", 100}}},
                                             {"/error", Dict{{"status", 404}, {"body", "no such page"}}}}}});
    ASSERT_TRUE(server.ok());
    CoreEnv env(server.url("/"));
    auto core = env.makeCore();
    // The fetch is not gated: it runs even while catalogue requests are refused.
    core->setE3GAllowed(false);
    env.setConnection(ConnectionStatusCellular);
    // The core must have cellular on record before the fetch, because traffic is booked to the
    // counter of the recorded connection.
    core->updateConnectionStatus();

    EXPECT_EQ(Connector::stringDataForURL(server.url("/moved")), body);
    // The redirect is followed and only the bytes of the final body are counted.
    EXPECT_EQ(core->traffic_e3g_current(), int64_t(body.size()));
    EXPECT_EQ(AppCore::networkActivityCount(), 0);
    // The body of an error page is returned like any other text; the caller gets no sign of the
    // status.
    EXPECT_EQ(Connector::stringDataForURL(server.url("/error")), "no such page");

    Connector::setStallLimit(1.0);
    auto started = std::chrono::steady_clock::now();
    // What arrived before the stall is kept and returned, not thrown away.
    EXPECT_EQ(Connector::stringDataForURL(server.url("/stall")), std::string(100, 's'));
    // The bound lies well above the limit of 1 and below the server's stall of 20, so it tells
    // giving up from waiting the stall out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));

    // A failed connection gives an empty text, the same result as an empty body.
    EXPECT_EQ(Connector::stringDataForURL("http://127.0.0.1:1/refused"), "");

    Array recorded = server.requests();
    // Makes sure that the loop below has something to check; /moved and its target alone account
    // for two requests.
    ASSERT_GE(recorded.size(), 2u);
    for (const Value& r : recorded) {
        EXPECT_EQ(r.find("method")->asString(), "GET");
        // The User-Agent has to be on each request, including the one sent after the redirect.
        EXPECT_EQ(r.find("headers")->find("User-Agent")->asString(), Connector::kUserAgent);
    }
}

}  // namespace
}  // namespace kvn
