// The real programs against forged signals and floods: a stray plain bit or
// a plain sender cut short never holds a marked client for ever; a flood
// leaves every client served or told within give_up_after of its end; a
// mark claiming a server's pid starts no reply loop, and one claiming a
// process that does not take the link's signals never reaches it; a forged
// ack of a bit not yet sent is ignored; a stopped server never turns an
// automatic client's exit 0 into a lost line; the first layout's marks, as
// clients already in use send them, print nothing nobody sent; and on SIGURG
// the server takes a question alone.

#include <signal.h> // NOLINT(modernize-deprecated-headers): kill is POSIX

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ack_link.h"
#include "child_process.h"
#include "diagnostics.h"
#include "hostile_support.h"
#include "link_peers.h"
#include "link_test_support.h"
#include "scripted_server.h"
#include "sigwire.h"
#include "wire.h"

namespace {

using namespace std::string_literals;
using steady = std::chrono::steady_clock;

// What a client's exit promises of its line: printed once for exit 0, at
// most once for exit 1 (it may or may not have been printed); no other exit.
void expect_exit_kept_its_promise(std::optional<int> status, const std::vector<std::string> &lines,
                                  const std::string &message)
{
    SCOPED_TRACE("the client of \"" + message + "\"");
    ASSERT_TRUE(status == exit_sent || status == exit_failed)
        << (status ? "exit " + std::to_string(*status) : "still running: killed"s);
    if (status == exit_sent)
        EXPECT_EQ(count_of(lines, message), 1U) << "exit 0 promises the line printed once";
    else
        EXPECT_LE(count_of(lines, message), 1U) << "printed twice";
}

std::optional<int> wait_until(child_process &child, steady::time_point deadline)
{
    auto const left = std::chrono::duration_cast<milliseconds>(deadline - steady::now());
    return child.wait_exit(std::max(left, milliseconds(0)));
}

std::string claim(pid_t pid)
{
    return std::to_string(pid);
}

// ---- A plain message left in progress ----

struct s_stall {
    const char *opener; // "stray": one kill; "cut": a plain client killed after its first bits
    const char *idle;
    const char *mode;
};

class StalledPlainMessage : public testing::TestWithParam<s_stall> {};

void PrintTo(const s_stall &stall, std::ostream *out)
{
    *out << stall.opener << ", idle " << stall.idle << ", mode " << stall.mode;
}

// A stray bit is never printed: a character needs seven. What came of the
// cut message may be printed when the silence ends it, whatever it reads
// (the plain link may lose a bit, a sleeping server its first ones): plain
// bits name nobody.
TEST_P(StalledPlainMessage, MarkedClientsAreServedOrGiveUpInTime)
{
    s_stall const stall = GetParam();
    processor_plan const plan = plan_processors();
    pin_self(plan.others);
    std::unique_ptr<child_process> const server =
        start_server(idle_mode(stall.idle), plan.receiver);
    ASSERT_NE(server, nullptr);
    std::string const cut_text = "a plain message cut short";
    if (stall.opener == "stray"s) {
        ASSERT_EQ(kill(server->pid(), SIGUSR1), 0);
    } else {
        child_process plain(client_argv("plain", server->pid(), cut_text));
        ASSERT_TRUE(wait_until_running(plain, "client"));
        std::this_thread::sleep_for(milliseconds(5));
        plain.stop();
    }
    std::string const message = "served after a stalled plain message, "s + stall.mode;
    child_process sender(client_argv(stall.mode, server->pid(), message));
    std::optional<int> const status = sender.wait_exit(client_bound);
    std::vector<std::string> const lines = lines_until_quiet(*server, resync_pause * 2);
    expect_exit_kept_its_promise(status, lines, message);
    if (stall.opener == "stray"s) {
        for (const std::string &line : lines)
            EXPECT_EQ(line, message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    StrayOrCut, StalledPlainMessage,
    testing::Values(s_stall{"stray", "spin", "auto"}, s_stall{"stray", "spin", "acknowledged"},
                    s_stall{"stray", "sleep", "auto"}, s_stall{"stray", "sleep", "acknowledged"},
                    s_stall{"cut", "spin", "auto"}, s_stall{"cut", "spin", "acknowledged"},
                    s_stall{"cut", "sleep", "auto"}, s_stall{"cut", "sleep", "acknowledged"}),
    [](const testing::TestParamInfo<s_stall> &param) {
        return std::string(param.param.opener) + "_" + param.param.idle + "_" + param.param.mode;
    });

// ---- Floods ----

struct s_flood {
    const char *name;
    std::vector<std::string> specs; // the forger's, sent in turn
};

class Flood : public testing::TestWithParam<s_flood> {};

void PrintTo(const s_flood &flood, std::ostream *out)
{
    *out << flood.name;
}

constexpr long flood_rate = 20'000; // signals a second
constexpr milliseconds flood_length{2000};
constexpr milliseconds into_the_flood{300};

// Clients started during the flood finish or give up within give_up_after
// of its end; one started as it ends is served. Lines made of forged plain
// bits may be printed: a plain bit names nobody.
TEST_P(Flood, EveryClientIsServedOrToldWithinGiveUpAfterOfItsEnd)
{
    processor_plan const plan = plan_processors();
    pin_self(plan.others);
    std::unique_ptr<child_process> const server = start_server({}, plan.receiver);
    ASSERT_NE(server, nullptr);
    std::vector<std::string> args{"--rate", std::to_string(flood_rate), "--for",
                                  std::to_string(flood_length.count())};
    args.insert(args.end(), GetParam().specs.begin(), GetParam().specs.end());
    child_process forger(forger_argv(server->pid(), args));
    std::this_thread::sleep_for(into_the_flood);

    std::vector<std::string> messages;
    std::vector<std::unique_ptr<child_process>> clients;
    for (const std::string &mode : {""s, "auto"s, "acknowledged"s}) {
        messages.push_back("started during the flood, mode '" + mode + "'");
        clients.push_back(
            std::make_unique<child_process>(client_argv(mode, server->pid(), messages.back())));
    }
    ASSERT_EQ(forger.wait_exit(flood_length * 2), 0) << forger.rest_of_err();
    auto const flood_end = steady::now();
    messages.emplace_back("started as the flood ended");
    clients.push_back(
        std::make_unique<child_process>(client_argv("", server->pid(), messages.back())));

    std::vector<std::optional<int>> statuses;
    for (std::unique_ptr<child_process> &client : clients)
        statuses.push_back(wait_until(*client, flood_end + client_bound));
    std::vector<std::string> const lines = lines_until_quiet(*server, resync_pause * 2);
    for (std::size_t i = 0; i < clients.size(); i++)
        expect_exit_kept_its_promise(statuses[i], lines, messages[i]);
    EXPECT_EQ(statuses.back(), exit_sent) << "marked senders are served again after the flood";
}

INSTANTIATE_TEST_SUITE_P(
    PlainWrongTagMixed, Flood,
    testing::Values(
        s_flood{"plain", {"usr1:kill", "usr2:kill"}},
        s_flood{"wrong_tag",
                {"usr1:self:0x12345678", "usr2:self:0x7EADBEEF", "usr1:self:0", "usr2:self:-1"}},
        s_flood{"mixed",
                {"usr1:kill", "usr2:self:0x12345678", "usr1:self:first:3:0", "usr2:kill",
                 "usr2:self:bit:5:0", "usr1:self:bit:7:12", "usr1:self:ack:2:4",
                 "usr2:self:busy:1:0", "usr1:0:bit:4:0", "usr2:0:first:9:0"}}),
    [](const testing::TestParamInfo<s_flood> &param) { return std::string(param.param.name); });

// ---- Marks that claim a server's pid ----

struct s_claim {
    bool other_server;  // else the server's own pid
    const char *layout; // the forger's name of a bit: "first" or "bit" (second), or "question"
};

// The forger's specs of a mark of layout claiming pid: a bit on both user
// signals, or the question on SIGURG.
std::vector<std::string> claiming(pid_t pid, const std::string &layout, const std::string &attempt,
                                  const std::string &number)
{
    std::string const mark = layout + ":" + attempt + ":" + number;
    if (layout == "question")
        return {"urg:" + claim(pid) + ":" + mark};
    return {"usr1:" + claim(pid) + ":" + mark, "usr2:" + claim(pid) + ":" + mark};
}

std::string layout_name(const std::string &layout)
{
    if (layout == "question")
        return "Question";
    return layout == "first" ? "FirstLayout" : "SecondLayout";
}

class MarkClaimingAServer : public testing::TestWithParam<s_claim> {};

void PrintTo(const s_claim &claim_of, std::ostream *out)
{
    *out << (claim_of.other_server ? "another server's pid, " : "its own pid, ") << claim_of.layout;
}

constexpr milliseconds cpu_window{1000};
// A server that sleeps while idle uses next to nothing; a reply loop, all.
constexpr milliseconds idle_cpu_most{150};

// Both servers sleep while idle, so that any processor time they take is a
// reply loop's.
TEST_P(MarkClaimingAServer, StartsNoReplyLoopAndClientsAreServed)
{
    s_claim const claim_of = GetParam();
    std::unique_ptr<child_process> const server = start_server(idle_mode("sleep"));
    ASSERT_NE(server, nullptr);
    std::unique_ptr<child_process> const other =
        claim_of.other_server ? start_server(idle_mode("sleep")) : nullptr;
    if (claim_of.other_server) {
        ASSERT_NE(other, nullptr);
    }
    pid_t const claimed = claim_of.other_server ? other->pid() : server->pid();
    std::string const layout = claim_of.layout;
    std::vector<std::string> specs = claiming(claimed, layout, "0", "0");
    if (layout != "question")
        specs[1] = "usr2:" + claim(claimed) + ":" + layout + ":1:0";
    ASSERT_TRUE(forge(server->pid(), specs));

    std::this_thread::sleep_for(milliseconds(200));
    std::vector<child_process *> servers{server.get()};
    if (other)
        servers.push_back(other.get());
    std::vector<milliseconds> before;
    for (child_process *each : servers)
        before.push_back(cpu_time(each->pid()));
    std::this_thread::sleep_for(cpu_window);
    for (std::size_t i = 0; i < servers.size(); i++)
        EXPECT_LT((cpu_time(servers[i]->pid()) - before[i]).count(), idle_cpu_most.count())
            << "server " << i << " took processor time while idle, in ms over a second";

    for (child_process *each : servers) {
        std::string const message = "served after the forged mark";
        child_process sender(client_argv("", each->pid(), message));
        EXPECT_EQ(sender.wait_exit(client_bound), exit_sent);
        EXPECT_EQ(lines_until_quiet(*each, resync_pause * 2), std::vector<std::string>{message});
    }
}

INSTANTIATE_TEST_SUITE_P(OwnOrAnother, MarkClaimingAServer,
                         testing::Values(s_claim{false, "first"}, s_claim{false, "bit"},
                                         s_claim{true, "first"}, s_claim{true, "bit"},
                                         s_claim{false, "question"}, s_claim{true, "question"}),
                         [](const testing::TestParamInfo<s_claim> &param) {
                             return std::string(param.param.other_server ? "AnotherServers"
                                                                         : "ItsOwn") +
                                    "_" + layout_name(param.param.layout);
                         });

// ---- Marks that claim a process that does not take the link's signals ----

struct s_bystander {
    const char *layout;   // "first", "bit", or "question" (on SIGURG)
    std::uint32_t number; // 0 opens a session; any other is answered busy without one
    bool during_session;  // another client's session runs meanwhile: busy for everyone else
};

class MarkClaimingASleep : public testing::TestWithParam<s_bystander> {};

void PrintTo(const s_bystander &bystander, std::ostream *out)
{
    *out << bystander.layout << " bit " << bystander.number
         << (bystander.during_session ? " during a session" : "");
}

// A sleep of the server's user would be ended by either user signal: no
// reply, ack or busy, nor the answer to a question, may reach it, whatever
// the mark asks for.
TEST_P(MarkClaimingASleep, NoReplyReachesTheSleep)
{
    s_bystander const bystander = GetParam();
    processor_plan const plan = plan_processors();
    pin_self(plan.others);
    std::unique_ptr<child_process> const server = start_server({}, plan.receiver);
    ASSERT_NE(server, nullptr);
    child_process sleeper({"/bin/sleep", "100"});
    ASSERT_TRUE(wait_until_running(sleeper, "sleep"));
    std::string const message(3000, 's');
    std::unique_ptr<child_process> sender;
    if (bystander.during_session) {
        sender = std::make_unique<child_process>(client_argv("", server->pid(), message));
        std::this_thread::sleep_for(milliseconds(100));
    }
    ASSERT_TRUE(forge(server->pid(), claiming(sleeper.pid(), bystander.layout, "*",
                                              std::to_string(bystander.number))));
    EXPECT_EQ(sleeper.wait_exit(milliseconds(500)), std::nullopt) << "the sleep was ended";
    if (sender) {
        EXPECT_EQ(sender->wait_exit(message_bound), exit_sent);
        expect_printed(*server, message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    OpeningBusyOrDuringASession, MarkClaimingASleep,
    testing::Values(s_bystander{"first", 0, false}, s_bystander{"bit", 0, false},
                    s_bystander{"first", 5, false}, s_bystander{"bit", 5, false},
                    s_bystander{"first", 0, true}, s_bystander{"bit", 0, true},
                    s_bystander{"question", 0, false}, s_bystander{"question", 0, true}),
    [](const testing::TestParamInfo<s_bystander> &param) {
        return layout_name(param.param.layout) + "_Bit" + std::to_string(param.param.number) +
               (param.param.during_session ? "_DuringASession" : "");
    });

// ---- Forged replies to a client ----

// Letters over and over: a long message no forged bit could make.
std::string letters(std::size_t bytes)
{
    std::string text;
    for (std::size_t i = 0; i < bytes; i++)
        text += static_cast<char>('a' + i % 26);
    return text;
}

// An ack counts only for a bit the client has sent: acks of its last bit,
// in every attempt and in both layouts, claiming the server's pid while it
// is far from there, change nothing.
TEST(ForgedAck, OfTheLastBitIsIgnoredAndTheWholeLineIsPrinted)
{
    processor_plan const plan = plan_processors();
    pin_self(plan.others);
    std::unique_ptr<child_process> const server = start_server({}, plan.receiver);
    ASSERT_NE(server, nullptr);
    std::string const message = letters(20'000);
    std::string const last = std::to_string(bits_per_character * (message.size() + 1) - 1);
    child_process sender(client_argv("", server->pid(), message));
    ASSERT_TRUE(wait_until_running(sender, "client"));
    std::this_thread::sleep_for(milliseconds(50));
    std::string const from = claim(server->pid());
    ASSERT_TRUE(
        forge(sender.pid(), {"--rate", "2000", "--for", "300", "usr1:" + from + ":ack:*:" + last,
                             "usr1:" + from + ":first:*:" + last}));
    EXPECT_EQ(sender.wait_exit(message_bound), exit_sent);
    EXPECT_EQ(sender.rest_of_err(), "");
    std::string const printed = server->read_out(message.size() + 1, line_timeout);
    EXPECT_TRUE(printed == message + "\n")
        << printed.size() << " bytes printed of the " << message.size() + 1 << " of the line";
}

// ---- A stopped server ----

// The client starts while the server is stopped for a second: the line is
// printed, or the client exits 1, never exit 0 with nothing printed.
TEST(StoppedServer, AnAutoClientStartedMeanwhileIsPrintedOrExitsOne)
{
    processor_plan const plan = plan_processors();
    pin_self(plan.others);
    std::unique_ptr<child_process> const server = start_server({}, plan.receiver);
    ASSERT_NE(server, nullptr);
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string const message = std::to_string(round) + " " + letters(98);
        server->pause_until_resumed();
        child_process sender(client_argv("auto", server->pid(), message));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        server->resume();
        std::optional<int> const status = sender.wait_exit(client_bound);
        std::vector<std::string> const lines = lines_until_quiet(*server, resync_pause * 2);
        expect_exit_kept_its_promise(status, lines, message);
        for (const std::string &line : lines)
            EXPECT_EQ(line, message);
    }
}

// ---- The first layout's marks ----

using FirstLayoutMarks = ScriptedServer;

// Marks of the first layout, as clients already in use send them, that no
// sender meant as a message: claiming pid 0, the server's own, a forger that
// takes no reply, in every attempt, before and during an old client's
// message. Only the old client's line is printed, once, though it repeats
// its last bit as a client whose ack was lost does.
TEST_F(FirstLayoutMarks, PrintNothingNobodySentAndNothingTwice)
{
    std::string const server_pid = claim(server->pid());
    std::vector<std::string> const stray{"usr1:0:first:*:0",
                                         "usr2:" + server_pid + ":first:*:0",
                                         "usr1:" + server_pid + ":first:*:7",
                                         "usr1:self:first:*:0",
                                         "usr2:self:first:*:5",
                                         "usr1:self:first:*:20"};
    ASSERT_TRUE(forge(server->pid(), stray));
    std::this_thread::sleep_for(resync_pause + milliseconds(50));

    std::string const text = "old";
    send_acknowledged(*sender, 6, text, 0, 9);
    ASSERT_TRUE(forge(server->pid(), stray));
    send_acknowledged(*sender, 6, text, 10, last_bit(text));
    expect_printed(*server, text);
    send_expecting(*sender, 6, text, last_bit(text), ack(6, last_bit(text)));
    ASSERT_TRUE(forge(server->pid(), stray));
    expect_nothing_more_printed(*server);
}

// ---- Signals on SIGURG ----

using QuestionSignal = ScriptedServer;

// The server catches SIGURG for its clients' questions alone: a plain kill
// of it, a bit's mark of either layout or width on it (claiming the
// session's own sender, or anyone), a value that is no mark, or a reply's
// mark, is nobody's question and no bit. None is answered, and a message
// sent around them prints as it was sent.
TEST_F(QuestionSignal, AnythingButAQuestionOnItChangesNothing)
{
    std::string const text = "urgent";
    std::uint32_t forged = 10;
    while (bit_of(text, forged) == 0)
        forged++;
    std::string const me = claim(getpid());
    std::string const at = std::to_string(forged);
    std::vector<std::string> const stray{"urg:kill",
                                         "urg:" + me + ":first:6:" + at,
                                         "urg:" + me + ":bit:6:" + at,
                                         "urg:" + me + ":bit8:6:" + at,
                                         "urg:" + me + ":first:*:0",
                                         "urg:" + me + ":bit:*:0",
                                         "urg:" + me + ":0x12345678",
                                         "urg:" + me + ":ack:6:0",
                                         "urg:" + me + ":eight_bits:6:0",
                                         "urg:self:bit8:*:0",
                                         "urg:0:question:6:0"};
    ASSERT_TRUE(forge(server->pid(), stray));
    EXPECT_EQ(sender->next_second_reply(quiet), std::nullopt) << "a stray SIGURG was answered";

    send_acknowledged(*sender, 6, text, 0, forged - 1);
    ASSERT_TRUE(forge(server->pid(), stray));
    EXPECT_EQ(sender->next_second_reply(quiet), std::nullopt) << "a stray SIGURG was answered";
    send_acknowledged(*sender, 6, text, forged, last_bit(text));
    expect_printed(*server, text);
    // The same forger's question claiming this sender is answered: what it
    // sends on SIGURG reaches the server.
    ASSERT_TRUE(forge(server->pid(), {"urg:" + me + ":question:11:0"}));
    EXPECT_EQ(sender->next_second_reply(reply_timeout), second_reply(mark_kind::eight_bits, 11, 0));
    expect_nothing_more_printed(*server);
}

// The question is answered whether the server spins or sleeps while idle:
// SIGURG wakes it as the user signals do, and the asker is then served
// eight bits a character.
TEST(QuestionSignalIdle, IsAnsweredWhetherTheServerSpinsOrSleeps)
{
    for (const char *idle : {"spin", "sleep"}) {
        SCOPED_TRACE(idle);
        processor_plan const plan = plan_processors();
        pin_self(plan.others);
        std::unique_ptr<child_process> const server = start_server(idle_mode(idle), plan.receiver);
        ASSERT_NE(server, nullptr);
        std::this_thread::sleep_for(milliseconds(100));
        marked_sender const asker(server->pid());
        ASSERT_TRUE(asker.ask(13));
        EXPECT_EQ(asker.next_second_reply(reply_timeout),
                  second_reply(mark_kind::eight_bits, 13, 0));
        std::string const text = "\xE2\x82\xAC";
        std::string const bits = bits_of(text, 8);
        for (std::uint32_t k = 0; k < bits.size(); k++) {
            ASSERT_TRUE(asker.send_second(8, 13, k, bits[k] - '0'));
            ASSERT_EQ(asker.next_second_reply(reply_timeout), second_reply(mark_kind::ack, 13, k));
        }
        expect_printed(*server, text);
    }
}

} // namespace
