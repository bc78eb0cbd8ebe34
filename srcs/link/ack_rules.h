#ifndef ACK_RULES_H
#define ACK_RULES_H

// The rules of the acknowledged link, both ends, as pure functions: each
// takes its end's state and one event, updates the state and says what to do
// next. They make no system call, read no clock and draw no random number;
// the programs do all that around them and report back with the next event.
// The same rules, in the same order and under the same names, are checked by
// the model in tests/model/ack_link.pml.
//
// Wire terms: a marked bit carries an attempt and its number in the message,
// counted from 0 (see encode_mark in marks.h), in the order of wire.h's
// bit_mask, and the last bit of a message of n bytes is 7n + 6, the
// terminator's last; 8n + 7 in a session of eight bits a character. ack(j) says "I hold bits 0 to j
// of this attempt; send j + 1"; busy(k) says "not yours now: back off and start again"; refused(k),
// in the second layout alone, "I cannot take this message". Each carries the
// attempt of the bit it answers, in that bit's layout.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "ack_link.h"

using ack_clock = std::chrono::steady_clock;

enum class ack_reply_kind : std::uint8_t {
    none,
    ack,  // SIGUSR1
    busy, // SIGUSR2
};

// ---- The server's rules ----

// A time no clock reading comes before: a tick due at once.
constexpr ack_clock::time_point ack_at_once{};

// How a reply reaches its sender: through the session's pidfd, through the
// pidfd kept in finished-memory slot `slot`, through the pidfd kept in line
// slot `slot`, or through a pidfd the loop opens for it alone, checked as a
// session's is, and closes after (a sender the server holds no pidfd of).
enum class ack_route : std::uint8_t {
    session,
    memory,
    fresh,
    line,
};

// A reply goes in the layout of the bit it answers: a first-layout bit is
// answered with the two replies its layout has, ack on SIGUSR1 and busy on
// SIGUSR2.
struct s_ack_reply {
    bool due;       // false: no reply
    mark_kind kind; // ack, busy or refused
    mark_layout layout;
    pid_t to;
    ack_route route;
    std::size_t slot; // routes memory and line
    std::uint32_t attempt;
    std::uint32_t number;
};
using t_ack_reply = s_ack_reply;

// The one marked message being received. next is the count of bits held, so
// the highest held is next - 1 and a session always holds bit 0. untaken:
// the last character completed is with the loop (appending it, or printing
// the line for the terminator), and its last bit waits for its ack. A bit
// belongs to the session only in the session's layout and width.
struct s_ack_session {
    bool open;
    pid_t sender;
    mark_layout layout;
    std::uint32_t width;
    std::uint32_t attempt;
    std::uint32_t next;
    unsigned char character; // the bits of the character being assembled
    bool untaken;
    ack_clock::time_point heard;      // its sender's last signal taken, or the loop's last report
    ack_clock::time_point progressed; // a new bit counted, or the loop's character_taken
};
using t_ack_session = s_ack_session;

// A sender's last finished attempt: its lines are printed, and a repeat of its
// final bit, in its layout and width, is answered ack(last) again. Kept until
// the sender exits or give_up_after has passed since its last reply.
struct s_ack_finished {
    bool used;
    bool refused; // its text was lost: its repeats are refused again
    pid_t sender;
    mark_layout layout;
    std::uint32_t width;
    std::uint32_t attempt;
    std::uint32_t last; // the number of its terminator's last bit
    ack_clock::time_point answered;
};
using t_ack_finished = s_ack_finished;

// The plain link's silence, counted in plain signals alone: signals is the
// handler's count of the plain signals it took, as last noted, and heard the
// time that count was last seen to move. Marked bits, replies and the loop's
// own turns never move it.
struct s_plain_watch {
    std::uint32_t signals;
    ack_clock::time_point heard;
};
using t_plain_watch = s_plain_watch;

// The sweep that forgets the finished messages that expired. It is due at
// due; one that has more to forget than an event's directions hold goes on
// from slot at at the next tick; soonest is the oldest answer it has seen
// (and any remembered meanwhile), which times the next sweep.
struct s_ack_sweep {
    ack_clock::time_point due;
    std::size_t at;
    ack_clock::time_point soonest;
};
using t_ack_sweep = s_ack_sweep;

// A sender waiting in line, second layout: the attempt of its last bit 0
// heard, and when it was last told it waits (a wait, or an alive: an alive
// goes to each waiter whose alive_round is the line's round).
struct s_ack_waiter {
    bool used;
    pid_t sender;
    std::uint32_t attempt;
    ack_clock::time_point told;
    std::uint32_t alive_round;
};
using t_ack_waiter = s_ack_waiter;

// The waiting line: waiters in stable slots (the loop keeps a pidfd for
// each), and order[0 .. count - 1] the slots from the head back, a place
// being its index + 1. The head may be called: first_call is when, and
// call_due when the call is repeated. alive_due is the next keep-alive
// round, round its number.
struct s_ack_line {
    t_ack_waiter waiters[line_capacity];
    std::uint32_t order[line_capacity];
    std::size_t count;
    bool called;
    ack_clock::time_point first_call;
    ack_clock::time_point call_due;
    ack_clock::time_point alive_due;
    std::uint32_t round;
};
using t_ack_line = s_ack_line;

// The server's whole state; zero-initialised it is the state at start, but
// for self, the server's own pid, and room, the pidfds it may hold for
// senders (line, memory and session together), which the loop sets. With no
// room nobody waits in line: every sender finding the server taken is busy.
// When every memory slot is used, the entry answered longest ago gives way;
// with each entry gone at its sender's exit that never touches a live one
// while the line is within its capacity.
struct s_ack_server {
    pid_t self;
    std::size_t room;
    t_ack_session session;
    t_ack_finished finished[finished_memory]; // stable slots: the loop keeps a pidfd for each
    std::size_t remembered;                   // how many are used
    t_ack_sweep sweep;
    t_ack_line line;
    t_plain_watch plain;
};
using t_ack_server = s_ack_server;

enum class ack_server_event_kind : std::uint8_t {
    // A marked bit from the queue: sender (si_pid), bit (1 for SIGUSR1, 0
    // for SIGUSR2), layout, width, attempt and number.
    marked_bit,
    // A question from sender (si_pid), of attempt: "do you take eight bits a
    // character?" It is answered eight_bits, and changes nothing else.
    question,
    // The loop has appended the character it was given (1 to 255).
    character_taken,
    // The loop has printed the line it was given (character 0) in full.
    line_written,
    // The line could not be written: never acknowledged.
    line_failed,
    // An append failed and the text is lost (it would print "(null)"): never
    // acknowledged either. A second-layout sender is told refused; a
    // first-layout one's repeat is answered busy.
    text_lost,
    // The pidfd of sender (the session's, a remembered one or a waiter's)
    // says it exited, or one could not be opened: it had.
    sender_exited,
    // A reply to sender by route could not be sent (EPERM, or a fresh pidfd
    // of it failed its check). A shortage of descriptors or of queued
    // signals says nothing of the sender and is not reported: it repeats.
    reply_failed,
    // The new session's sender, or a new waiter, is not one the server may
    // answer: it does not block both user signals in every thread, may not
    // be signalled, or cannot be read; or no descriptor could be had to
    // check it, a shortage that ends no other session. Either way its bit 0
    // goes unanswered (a waiter leaves the line), and a sender that repeats
    // it is checked again.
    sender_refused,
    // Time has passed; give it only with every pending signal taken from the
    // queue and the plain signals noted. Ends a session silent for
    // resync_pause or without a new bit for give_up_after, and a plain
    // message silent for resync_pause; calls the line's head, repeats the
    // call, or takes its turn away; starts a keep-alive round; sweeps the
    // finished messages answered give_up_after ago out of the memory.
    tick,
};

struct s_ack_server_event {
    ack_server_event_kind kind;
    ack_clock::time_point now;
    pid_t sender; // marked_bit, question, sender_exited, reply_failed, sender_refused
    int bit;      // marked_bit
    mark_layout layout;
    std::uint32_t width; // marked_bit: bits a character, 7 or 8
    std::uint32_t attempt;
    std::uint32_t number;
    // Every event: whether a plain message is in progress in the record (the
    // loop knows it from count_bits and text, while no session is open).
    bool plain_in_progress;
    ack_route route; // reply_failed
};
using t_ack_server_event = s_ack_server_event;

enum class ack_session_change : std::uint8_t {
    none,
    open,      // take a checked pidfd of the session's sender (a failure: report
               // sender_exited, or sender_refused)
    close,     // close the session's pidfd
    to_memory, // move the session's pidfd into memory slot `slot`, closing what that held
    from_line, // move the pidfd of line slot `line_slot` to the session
};

enum class ack_line_change : std::uint8_t {
    none,
    // Take a checked pidfd of the reply's sender into line slot `line_slot`,
    // watched for its exit, before the reply (a failure: report
    // sender_exited, or sender_refused, and send nothing).
    join,
    // Close the pidfd of line slot `line_slot`, after the reply.
    leave,
};

// The most memory slots one event's directions forget; a sweep with more to
// forget goes on at the next tick.
constexpr std::size_t forgets_most = 4;

// What the loop does after a call, in this order: end the plain message, drop
// the text, open the session's pidfd, move it into memory or take it from
// the line, join the line, forget slots, take the ready character, send the
// reply, send the keep-alive round, leave the line, close the session's
// pidfd. (A reply is never given together with a ready character.) Nothing
// in them grows with the line or the memory.
struct s_ack_directions {
    // The plain message has been silent for resync_pause: drop its partial
    // character and print what it has, if anything.
    bool end_plain;
    // Release the partial text without printing it and start an empty one
    // (printing a line does that itself, written or not).
    bool drop_text;
    ack_session_change session;
    std::size_t slot; // to_memory
    ack_line_change line;
    std::size_t line_slot; // from_line, join, leave
    // Close the pidfds of memory slots forget[0 .. forgets - 1].
    std::size_t forget[forgets_most];
    std::size_t forgets;
    // ready: a character is complete. Append it, then report character_taken
    // (or text_lost); or, when it is 0, print the line, then report
    // line_written (or line_failed). Until then its last bit stays unanswered.
    bool ready;
    unsigned char character;
    t_ack_reply reply;
    // Send alive(place, attempt) through its line slot to each waiter, in
    // order, whose alive_round is the line's round. A failure is no event:
    // an exit is the exit watch's, anything else is said once and dropped.
    bool keep_alive;
    // Give a tick no later than this (time_point::max() when nothing waits,
    // ack_at_once when one is due now).
    ack_clock::time_point wake_by;
};
using t_ack_directions = s_ack_directions;

// The server's rules for one event, applied to server.
[[nodiscard]] t_ack_directions ack_server_rules(t_ack_server &server,
                                                const t_ack_server_event &event) noexcept;

// Notes the handler's count of plain signals taken: plain.heard moves to now
// only when signals differs from the count noted last. True when it moved.
[[nodiscard]] bool note_plain_signals(t_ack_server &server, std::uint32_t signals,
                                      ack_clock::time_point now) noexcept;

// The time a tick is next due, as directions.wake_by gives it: for the loop
// to ask again once note_plain_signals has moved plain.heard.
[[nodiscard]] ack_clock::time_point ack_server_wake_by(const t_ack_server &server,
                                                       bool plain_in_progress) noexcept;

// What the handler does with a user signal or a question_signal, from its
// siginfo (sig, code: si_code, pid: si_pid, value: si_value) and what the
// loop and the queue show it: a question queued on a question_signal, or a
// bit's mark of either layout on a user signal, is queued for the loop, or
// dropped when the queue is full (its sender repeats it, as after a signal
// the kernel merged); any other mark, and any other question_signal, is
// dropped; a plain user signal is dropped
// while a session is open (its sender waits for a reply), else counted into
// the record, but for one whose sender the kernel did not name (SI_USER,
// si_pid 0), which is queued for the loop to decide on, or dropped when the
// queue is full.
enum class ack_verdict : std::uint8_t {
    plain_bit,    // into the record now
    unsure_plain, // queued: the loop decides with unsure_plain_verdict
    queue,        // a marked signal, queued for the rules
    drop,
};

struct s_handler_view {
    bool answers_marked; // false on a kernel without pidfds: every signal is plain
    bool session_open;   // the rules' session.open
    bool queue_full;     // no room in the queue to the loop
};
using t_handler_view = s_handler_view;

[[nodiscard]] ack_verdict handler_verdict(int sig, int code, pid_t pid, int value,
                                          const t_handler_view &view) noexcept;

// What the loop does with an unsure plain signal: plain_bit, into the record
// (with the user signals held), only outside a session and while the user is
// below its queued-signal limit, since at that limit a marked signal whose
// value could not be queued looks exactly so; else drop.
[[nodiscard]] ack_verdict unsure_plain_verdict(bool session_open, bool below_queued_limit) noexcept;

// ---- The client's rules ----

// The modes that listen for replies (SIGWIRE_MODE=plain is the plain link,
// sent without the rules): automatic ("auto", the default) probes and falls
// back to plain pacing, but facing a server that shows our server's mark it
// is acknowledged; acknowledged never falls back.
enum class ack_mode : std::uint8_t {
    automatic,
    acknowledged,
};

enum class ack_phase : std::uint8_t {
    start,             // nothing sent yet
    asking,            // an eight-bit message: asking whether the server takes
                       // it, no bit sent until it says so
    probing,           // bit 0 sent once, waiting up to probe_window
    plain_after_probe, // plain pacing, marked, replies checked as it goes
    acknowledged,      // one bit, then its reply
    waiting,           // bit 0 was answered wait: in the server's line, sending
                       // nothing until its call, told alive meanwhile (bit 0
                       // again only after line_quiet without a word)
    backing_off,       // after a busy that counts; then a new attempt, begun
                       // acknowledged, since a server that answers acknowledges
    done,              // an exit has been given
};

// The client's whole state. The caller sets mode, text, length and layout
// and leaves the rest zero, then gives the event start; for each later
// message of the same process, ack_client_follow readies it again.
struct s_ack_client {
    ack_mode mode;
    const char *text; // the message, read in place
    std::size_t length;
    // The layout the server speaks: second when its dispositions show our
    // server's mark, first for any other (and for one that could not be read);
    // second once it has answered eight_bits.
    mark_layout layout;
    // Bits a character, set at start: 8 when the text holds a byte of 0x80 or
    // above, sent only after the server's eight_bits (eight_bits_heard, which
    // holds for every later message).
    std::uint32_t width;
    bool eight_bits_heard;
    // A later message of the same process: none of its attempts, back-offs
    // included, is avoid, the final attempt of the message before, which the
    // server may still remember and answer from; nor can a reply of that
    // message still on its way pass for one of this.
    bool follows;
    std::uint32_t avoid;
    ack_phase phase;
    std::uint32_t attempt;
    std::uint32_t sending; // the number of the bit being sent now
    bool acked;            // an ack of this attempt has come
    // A call of this attempt has come: a wait or alive heard after it (one
    // sent before it, or while a plain message holds the line) only moves the
    // give-up clock, and bit 0 goes on being sent on its timer.
    bool called;
    std::uint32_t highest; // once acked: the highest bit acknowledged in this attempt
    bool last_sent;        // the terminator's last bit has been sent in this attempt
    bool heard_busy;       // the last reply that counted was a busy
    // The resend timer, from the round trips measured (RFC 6298): srtt and
    // rttvar once measured, and rto, the wait for a reply before a resend.
    // A sample is the time from a bit's first sending (sent_at) to the first
    // ack that names it, taken only of a bit sent once (resent false): the
    // ack of a repeat may answer either sending (Karn).
    bool measured;
    ack_clock::duration srtt;
    ack_clock::duration rttvar;
    ack_clock::duration rto;
    bool resent;
    ack_clock::time_point sent_at;
    ack_clock::time_point until; // the end of the current wait
    // The give-up clock: the last ack that counted, the last word in line
    // (wait, alive, call), or the start.
    ack_clock::time_point progressed;
};
using t_ack_client = s_ack_client;

enum class ack_client_event_kind : std::uint8_t {
    start, // random: for the first attempt number
    sent,  // the signal asked for has gone
    paced, // the plain pause is over
    // A reply from the server's pid, queued with a mark toward the client:
    // its kind (ack, busy, refused, eight_bits, or of the line: wait, alive, call),
    // layout, attempt and number (a bit's, or a place in the line). random:
    // for a back-off and a new attempt, should the reply call for them.
    reply,
    timeout,       // the wait's `until` has come without a reply
    server_exited, // the server's pidfd says it has exited
};

struct s_ack_client_event {
    ack_client_event_kind kind;
    ack_clock::time_point now;
    std::uint32_t random; // start, reply
    mark_kind reply;      // reply
    mark_layout layout;   // reply
    std::uint32_t attempt;
    std::uint32_t number;
};
using t_ack_client_event = s_ack_client_event;

enum class ack_client_action_kind : std::uint8_t {
    // Send bit `number` (bit 1: SIGUSR1, 0: SIGUSR2), marked in layout with
    // width, attempt and number, through the server's pidfd. Then report sent.
    send,
    // Send the question, marked in the second layout with attempt, on the
    // question_signal through the server's pidfd. Then report sent.
    ask,
    // The plain link's pause after a signal, watching the server's pidfd;
    // then report paced, or server_exited.
    pace,
    // Take signals from the server until `until`: report each as reply
    // (other signals are not ours), or timeout once `until` has come. An
    // `until` already past asks for a reply that is waiting, without waiting.
    wait,
    // Exit with status and, for status 1, one stderr line saying why.
    exit,
};

enum class ack_exit_reason : std::uint8_t {
    printed,               // 0: the server acknowledged the terminator's last bit
    sent,                  // 0: sent plainly, nothing acknowledged
    server_exited,         // 1: the server exited before the message was through
    no_reply,              // 1: no reply that counted came for give_up_after, the last
                           //    one not a busy (or none); it may or may not have been printed
    not_confirmed,         // 1: busy after the terminator's last bit; it may have been printed
    only_busy,             // 1: only busy for give_up_after; nothing was printed
    refused,               // 1: the server cannot take the message; nothing was printed
    line_silent,           // 1: waiting in the server's line, no word from it for
                           //    give_up_after; nothing was printed
    eight_bits_unanswered, // 1: a server showing our server's mark did not
                           //    answer the question for give_up_after; nothing was sent
    seven_bits_only,       // 2: any other receiver was silent through probe_window
                           //    of questions; nothing was sent
};

struct s_ack_client_action {
    ack_client_action_kind kind;
    std::uint32_t number; // send
    int bit;              // send
    mark_layout layout;   // send
    std::uint32_t attempt;
    ack_clock::time_point until; // wait
    int status;                  // exit
    ack_exit_reason reason;      // exit
    std::uint32_t width;         // send
};
using t_ack_client_action = s_ack_client_action;

// The client's rules for one event, applied to client.
[[nodiscard]] t_ack_client_action ack_client_rules(t_ack_client &client,
                                                   const t_ack_client_event &event) noexcept;

// Readies client, whose message has ended printed or sent, for the next
// message of the same process, length bytes at text: mode, layout, the
// server's eight_bits and the resend timer stay (they are the path's), the
// last attempt becomes the one to avoid, and all else is as before a start,
// which comes next.
void ack_client_follow(t_ack_client &client, const char *text, std::size_t length) noexcept;

#endif
