/*
 * The acknowledged link, as a spin model (tests/model/run_model.sh runs it).
 *
 * It reads the rules of srcs/link/ack_server_rules.cpp (handler_verdict
 * and unsure_plain_verdict included) and srcs/link/ack_client_rules.cpp in
 * the same order and under the same names (each inline says which C++ function it mirrors), around a
 * model of what the kernel and the programs' plumbing do:
 *
 * - Each process has one pending slot per user signal, holding one siginfo:
 *   a signal of a kind already pending at its receiver is DISCARDED, and the
 *   receiver takes its two slots in either order. A siginfo says who sent it
 *   (si_pid, 0 when the kernel cannot name the sender), whether it was
 *   queued (SI_QUEUE) or killed (SI_USER), and its mark: none, the first
 *   layout (no way: a bit and a reply look alike), or the second (toward
 *   the server, or toward the client).
 * - The server's handler does what handler_verdict says: a mark toward the
 *   server into the queue (QLEN deep; a mark that finds it full is
 *   dropped), any other mark dropped, a plain signal into the plain record
 *   (dropped during a session), one the kernel could not name the sender of
 *   queued for the loop (dropped when the queue is full). The receive loop
 *   (apply in srcs/server/ack_receiver.cpp) reads straight down: it takes
 *   one signal from the queue, applies the rules, carries out their
 *   directions (the replies, the new session's pidfd, the ready character
 *   appended or its line printed), and queues the reports that carrying
 *   them out produced (character_taken, text_lost, line_written,
 *   sender_refused), which go through the rules, one step each, before the
 *   loop takes anything else; the handler and the clients may move between
 *   any two steps. The server may stall anywhere: nothing forces a step.
 * - Replies go through pidfds: a session's and a memory slot's name the
 *   process they were opened for, and a reply to one that has exited is lost
 *   (nothing reaches a stranger, even one with the same pid); a busy to a
 *   sender without a session goes through a pidfd opened for it alone (route
 *   fresh). Each pidfd opened is checked as the loop checks it (sender
 *   refused): our clients block both user signals and pass; a server passes
 *   or not, since it blocks them while its loop holds them.
 * - Clients take replies from their own slots (sigtimedwait), in either
 *   order. Client A runs in the default mode without having read the
 *   server's mark (its /proc could not be read): first layout, probe, plain
 *   fall-back (-DA_RECOGNISES: A recognised the mark too). Client B
 *   recognised the mark: second layout, acknowledged; with -DTHREE so does
 *   a third, C. P is a plain sender, unpaced. Messages are one character and the
 *   terminator, two bits a character; attempt numbers have NATT values, so
 *   an attempt two back may come round again.
 * - -DFORGE: a forger queues one marked bit 0 claiming the server's own pid
 *   (either layout) or that of a second server of ours (second layout),
 *   which answers each bit it takes as its rules answer a repeated bit 0:
 *   ack(0). -DREINCARNATE: A's pid is reused, once A has exited and the
 *   server has taken all it sent, by a client A2 (second layout) while the
 *   server still remembers A's message. -DTEXT_LOST: one append fails (the
 *   memory may run short at any moment of a session, and the next append
 *   fails). -DLATE_REPORTS: a loop that takes its report on a character
 *   later, after other signals and ticks.
 * - The waiting line: LCAP places (-DROOM=0: none, as when the descriptors
 *   allow no waiter), kept head first. The call, its repeat, a turn lost
 *   and the keep-alive are ticks; a called head that runs loses its turn
 *   LOST_TURNS times (it ran late), a stopped one (-DSTOP_AT_TURN: C stops
 *   for good as its call comes) or a forged one always. -DWAITER_EXITS: C
 *   may be killed while it waits. -DNO_ALIVE leaves the keep-alive out.
 *   -DLOST_VALUES: the user's queued-signal limit may be reached for the
 *   whole run, and then any marked signal may arrive as SI_USER from pid 0;
 *   P runs in an ancestor PID namespace (its signals also come from pid 0).
 * - -DTWO_MESSAGES: B (in the liveness runs, the lone client) sends a
 *   second message once its first is printed, as a client sending the lines
 *   of its standard input does: its replies still pending are dropped, and
 *   none of its attempts is the first message's last, which the server may
 *   still remember; the server forgets that memory when the new session
 *   opens.
 * - -DEIGHT: eight-bit text. A 7-bit character is two bits here and an
 *   8-bit one three (its first set, as in a byte of 0x80 or above), the
 *   terminator as many zeros, so that a bit read in the wrong width moves
 *   every bit after it and the line printed is not the message. Every mark
 *   toward the server carries the width; a session and a memory entry keep
 *   their bit 0's, and same_attempt compares it. EIGHT_CLIENT (B, or A)
 *   has an 8-bit message (-DEIGHT_ALL: every client; with -DTWO_MESSAGES,
 *   its second line, the first being 7-bit). Before any data bit it asks
 *   (phase asking): a question queued on SIGURG (the server's SIGURG slot,
 *   like the user signals', discards a second one pending), which the
 *   handler queues and the rules answer eight_bits, through a pidfd opened
 *   for the sender alone, on SIGUSR2; the client asks again at each timer
 *   until the answer of its attempt comes, a later line asking no more. A
 *   client that read the server's mark (recognised) asks until
 *   give_up_after and exits 1; any other, through the probe window, and
 *   exits 2. -DSILENT_RECEIVER: the receiver drops every question (a plain
 *   receiver, or our server before eight-bit text), and A asks it.
 *   -DREUSED_IN_FLIGHT: A2 (8-bit) takes A's pid once A (7-bit) has exited,
 *   A's last bits still waiting at a server stopped that long.
 *
 * Time. A client's timer (probe, resend, back-off, give-up) fires when
 * nothing else can move (spin's timeout: whatever was in flight is lost), or
 * early, while replies may still be on their way, up to EARLY times per
 * client (and EARLY_TOTAL for all, when given): the server stalled past it;
 * for a waiter in line, past give_up_after. The server may judge a session silent
 * while its sender lives up to SILENCES times (a client stalled past
 * resync_pause; the same step stands for a session that counted no new bit
 * for give_up_after), always once its sender has exited, and a forged
 * sender's once nothing is in flight. A plain message ends by a tick once P
 * has exited (P's two signals come closer together than resync_pause). In
 * the liveness runs P may stop for ever, mid-character, without exiting,
 * and the silence is counted as the rules count it: plain_signals, noted by
 * note_plain_signals; end_silent_plain once PAUSE of the client's timers
 * have fired since the count last moved (resync_pause outlasts a resend or
 * a back-off, and give_up_after, never reached there, outlasts it many
 * times), whatever marked traffic goes on. A finished message's memory goes
 * only once its sender has exited: it is kept give_up_after past its last
 * reply, and a client gives up after give_up_after without one. A client
 * takes at most RESTARTS new attempts; one more busy that counts makes it
 * give up, as give_up_after would (in the liveness runs it never gives up).
 *
 * Checked, by assertions and with no invalid end state (no deadlock):
 * - every session line is whole and is its sender's message (the process
 *   its session's pidfd names; of two, the one it is sending), and no
 *   message is printed twice (plain lines are not checked: they may be
 *   damaged, as on the plain link);
 * - a signal the handler or the loop takes as a plain bit was never a
 *   marked one;
 * - a client that exits 0 on the ack of its terminator's last bit has had
 *   its line printed; one that recognised the server never exits 0 "sent";
 *   one that says nothing was printed ("only busy", "refused", "no word
 *   while waiting in line") is right;
 * - a waiter is served in its turn: no waiter is called, and no sender given
 *   a session, while a waiter heard before it is live in the line and has
 *   not lost its turn (heard_order, kept apart from the rules' line);
 * - one stream: a bit a client sends on an ack is beyond every bit it sent
 *   on an ack before in the attempt (resends come from the timer and the
 *   call alone);
 * - no client starts its message again once its line is printed, and the
 *   server never answers busy to a bit of a printed message whose sender
 *   lives;
 * - with -DEIGHT, every line is read in its message's width; no 8-bit bit
 *   is sent before the receiver has answered a question; exit 2 "seven-bit
 *   text only" is said only facing a receiver not recognised as ours, exit
 *   1 "did not say it takes eight bits" only facing one recognised, neither
 *   with a line printed; and a receiver that never answers gets no user
 *   signal from the client that asks it, which ends so.
 * With -DLIVENESS (client A alone, weak fairness) the claim `finishes`: the
 * lone client always exits, and once it recognised the server (-DLONE_MODE=1)
 * or in the acknowledged mode of the first layout (-DLONE_MODE=2, an old
 * client's) always exits 0 with its line printed; with a plain sender that
 * stops mid-character and never exits (-DPLAIN_STOPS), with the forger, and,
 * for A2, after A; with -DTWO_MESSAGES, both its messages; with -DEIGHT,
 * an 8-bit message asked for first. With -DLIVENESS
 * -DTHREE the claim `served`: three recognising clients are each printed,
 * C only finishing when it stops at its turn or is killed in line. In the
 * liveness runs the keep-alive round and the call's repeat come only when
 * nothing else moves, a round only when no client's timer runs and no head
 * is called (alive_every outlasts every other timer), and a waiter never
 * gives up.
 *
 * Two rules here are stricter than they first look, each with the variant
 * that shows why: an ack of the last bit counts only once that bit has been
 * sent, but any other reply of the attempt counts even beyond the highest
 * bit sent in it (HOLE_HIGHEST_SENT); and a refused attempt is remembered
 * as a finished one is, so that its repeats are refused again
 * (HOLE_REFUSED_FORGOTTEN). Two rules of the line are not in its first
 * design: a first-layout sender, never put in line, is answered busy while
 * others wait, even with no session open (HOLE_FIRST_LAYOUT_JUMPS); and
 * once its attempt has been called a client takes a wait for no more than
 * word from the line, staying acknowledged (HOLE_WAIT_AFTER_CALL). One rule
 * of eight-bit text is not in its first design: the answer to a question
 * goes on SIGUSR2, never with the call and the acks (HOLE_ANSWER_ON_USR1).
 *
 * What it leaves out: a client in the default mode that could not read the
 * server's mark, whose probe and whole message are overtaken by the server's
 * stall, exits 0 ("sent") with nothing printed, as on the plain link; a busy
 * that counts may reach a client whose line is printed after all (its
 * session judged silent while it lived, then opened again by a bit 0 still
 * queued): it exits 1 "not confirmed; it may have been printed", which is
 * true. A pid reused between a sender's bit 0 and the loop's pidfd_open
 * (its session would hold the old sender's bits) is left out, as is a
 * queued-signal limit that frees between a lost mark and the loop's look
 * at SigQ (the mark would be taken as plain). Of pids reused while their
 * old owner's bits still wait, only the change of width is in
 * (-DREUSED_IN_FLIGHT): one width's bits would enter the next owner's
 * session as they do without the width. A forged first-layout bit
 * claiming a second server is left out: a first-layout reply is a bit to its
 * receiver, and two servers that pass each other's check answer each other
 * for as long as they do. Not modelled: replies that cannot be sent
 * (reply_failed), EMFILE (a new session without a pidfd is a refused one,
 * whose bit goes unanswered; a waiter whose pidfd cannot be had is left
 * out of the line, its busy fresh failing as the open did), the places in
 * line (the client reads none: wait and alive say 0), the line's stable
 * slots, and wake_by (ticks may come at any time); in the liveness runs a
 * receiver that never answers a question (the asking would only end by
 * give_up_after).
 *
 * The holes the rules close are kept as variants that must FAIL
 * (run_model.sh checks that they do), each beside the rule closing it:
 * -DHOLE_UNTAKEN, -DHOLE_STALE_BUSY, -DHOLE_SHARED_MEMORY, -DHOLE_FULL_AS_PLAIN,
 * -DHOLE_FIRST_LAYOUT_JUMPS, -DHOLE_DUP_ACK_RESENDS, -DHOLE_REJOIN (safety);
 * -DHOLE_REFUSED_FORGOTTEN (safety, with TEXT_LOST); -DHOLE_HIGHEST_SENT,
 * -DHOLE_SILENCE_RESTARTED, -DHOLE_SELF_REPLY, -DHOLE_REPLY_AS_BIT,
 * -DHOLE_DEAD_MEMORY, -DHOLE_WAIT_AFTER_CALL, -DHOLE_REUSED_ATTEMPT,
 * -DHOLE_REUSED_BY_BACKOFF, -DHOLE_SILENT_WAITER (liveness: a client never
 * served); with -DEIGHT,
 * -DHOLE_WIDTH_MIXUP, -DHOLE_UNASKED (safety), -DHOLE_ANSWER_ON_USR1
 * (liveness). HOLE_UNTAKEN
 * and HOLE_HIGHEST_SENT run with LATE_REPORTS: both need the rules to take a
 * signal while the loop holds a character, which the straight loop never
 * lets them do; the rules, pure, are checked against such a loop too.
 */

#define BPC 2        /* bits a character: the plain link's, and a 7-bit session's */
#define LAST 3       /* the terminator's last bit */
/* A session's, or a message's, of width w (7 or 8): a 7-bit character is
 * two bits here, an 8-bit one three, and the terminator as many zeros. */
#define BPC_OF(w) ((w) == 8 -> 3 : BPC)
#define LAST_OF(w) (2 * BPC_OF(w) - 1)
#ifdef SILENT_RECEIVER
#define EIGHT
#ifndef EIGHT_CLIENT
#define EIGHT_CLIENT A
#endif
#endif
#ifndef NATT
#define NATT 3       /* attempt numbers */
#endif
#ifndef SILENCES
#define SILENCES 1   /* silences judged while the sender lives */
#endif
#ifndef RESTARTS
#define RESTARTS 2   /* new attempts a client may take; one more busy ends it */
#endif
#ifndef QLEN
#define QLEN 1       /* the server's queue of marked signals */
#endif
#ifndef PAUSE
#define PAUSE 2      /* clients' timers that outlast resync_pause (liveness) */
#endif
#ifdef HOLE_SHARED_MEMORY
/* The hole: the server remembered one finished message, whoever sent it.
 * Counterexample: A's line is printed, but its ack(3) is lost, A's slot
 * still holding an ack(2) that a resend earned; B's message is printed and
 * takes the memory; A's repeat of bit 3 is answered busy(3), which a client
 * that took every busy for a new attempt would answer by starting A's
 * message again: printed twice (with answered_busy's rule: a false "not
 * confirmed"). */
#define MEM 1
#elif defined(THREE)
#define MEM 3        /* finished-memory slots: one per client */
#else
#define MEM 2        /* finished-memory slots: one per client */
#endif
#ifndef LCAP
#define LCAP 2       /* the line's places */
#endif
#ifndef ROOM
#define ROOM LCAP    /* places the descriptors allow (0: nobody waits in line) */
#endif
#ifndef LOST_TURNS
#ifdef LIVENESS
#define LOST_TURNS 0 /* turns lost by a waiter that runs: none when all run on time */
#else
#define LOST_TURNS 1
#endif
#endif
#define NONE 255

/* processes */
#define A 0
#define B 1
#define P 2
#define SRV 3        /* the server */
#define R 4          /* a second server, whose pid a forger may claim */
#define A2 5         /* a second client with A's pid, once A has exited */
#define C 6          /* a third client (-DTHREE) */
#define NPROC 7
/* pids: 0 is what the kernel gives for a sender it cannot name */
#define NOPID 0
#define PID(p) ((p) == A2 -> 1 : (p) + 1)
#define SELF PID(SRV)
#define IS_SERVER(p) ((p) == SRV || (p) == R)

#ifdef LIVENESS
#ifdef REINCARNATE
#define LONE A2
#else
#define LONE A
#endif
#endif

/* signal kinds: SIGUSR2 is 0 (a 0 bit, or busy, or refused), SIGUSR1 is 1
 * (a 1 bit, or ack) */
#define USR2 0
#define USR1 1
#define ACK USR1
#define BUSY USR2
/* what a reply says beyond its signal (mark_kind): an ack on SIGUSR1 and a
 * busy on SIGUSR2 are SAID_PLAINLY; refused, wait and alive travel on
 * SIGUSR2, call on SIGUSR1 (reply_signal) */
#define SAID_PLAINLY 0
#define SAID_REFUSED 1
#define SAID_WAIT 2
#define SAID_ALIVE 3
#define SAID_CALL 4
#define SAID_EIGHT 5 /* eight_bits: the answer to a question */
#ifndef HOLE_ANSWER_ON_USR1
#define EIGHT_SIG USR2 /* the answer's signal (reply_signal) */
#else
/* The hole: the answer went on SIGUSR1, with the call and the acks.
 * Counterexample (a plain sender stalled mid-character, so that a client
 * waits in line): the lone client's question, repeated once its timer
 * fired, is answered twice; on the first eight_bits it sends bit 0, and
 * again when its timer fires; the first bit 0 joins the line (wait), and
 * the second eight_bits waits in the client's SIGUSR1 slot, where the
 * server's call, once the plain message has ended, is discarded, and so is
 * the ack(0) of the session its second bit 0 then opens. The client takes
 * the answer (nothing to act on), then the wait, and waits in a line it is
 * no longer in, its session open and silent: never printed (exit 1, "no
 * word while waiting in line", on a live server; run with
 * HOLE_SILENT_WAITER, since a waiter asking again after line_quiet finds
 * its session too). On SIGUSR2 a second answer can hide only a wait, a
 * busy, a refusal or an alive, each of which the next resend or round
 * earns again. */
#define EIGHT_SIG USR1
#endif

/* si_code, and the marks (mark_layout, and the way of the second) */
#define SI_USER 0
#define SI_QUEUE 1
#define NOMARK 0
#define FIRST 1
#define SECOND 2
#define TO_SERVER 0
#define TO_CLIENT 1

/* handler_verdict */
#define PLAIN_BIT 0
#define UNSURE_PLAIN 1
#define QUEUE 2
#define DROP 3

/* client modes and phases (ack_mode, ack_phase) */
#define AUTOMATIC 0
#define ACKNOWLEDGED 1
#define PROBING 1
#define PLAIN_AFTER_PROBE 2
#define ACKED 3
#define BACKING_OFF 4
#define DONE 5
#define WAITING 6    /* in the server's line */
#define STOPPED 7    /* not the rules': the process stopped for good (-DSTOP_AT_TURN) */
#define ASKING 8     /* asking whether the receiver takes eight bits */

/* exit reasons (ack_exit_reason) */
#define R_NONE 0
#define PRINTED 1
#define SENT 2
#define NO_REPLY 3
#define NOT_CONFIRMED 4
#define ONLY_BUSY 5
#define REFUSED 6
#define LINE_SILENT 7
#define KILLED 8     /* not the rules': the process was killed (-DWAITER_EXITS) */
#define SEVEN_BITS_ONLY 9       /* exit 2: a receiver not ours, silent through the window */
#define EIGHT_BITS_UNANSWERED 10 /* exit 1: ours, silent until give_up_after */

#ifndef EARLY
#define EARLY 2      /* timers of each client that may fire early */
#endif
/* -DEARLY_TOTAL: and of all clients together */
#ifdef EARLY_TOTAL
#define early_left(c) (early[c] < EARLY && early[A] + early[B] + early[C] < EARLY_TOTAL)
#else
#define early_left(c) (early[c] < EARLY)
#endif

/* The characters of the clients' messages (never 0). */
byte message_char[NPROC];
/* -DTWO_MESSAGES: one client sends a second message once its first is
 * printed, as a client reading lines does (ack_client_follow): B in the
 * safety runs, the lone client in the liveness runs. */
#ifdef TWO_MESSAGES
#if NATT < 3
#error "a second message needs an attempt other than its own last and the one to avoid"
#endif
#ifdef LIVENESS
#define TWICE(p) ((p) == LONE)
#else
#define TWICE(p) ((p) == B)
#endif
byte second_char[NPROC];
bool on_second[NPROC];
#define char_of(p) (on_second[p] -> second_char[p] : message_char[p])
#define on_last(p) (!TWICE(p) || on_second[p])
#else
#define TWICE(p) false
#define char_of(p) message_char[p]
#define on_last(p) true
#endif

/* -DEIGHT: the width travels in every mark toward the server, a session and
 * a memory entry keep the width of their bit 0, and EIGHT_CLIENT's message
 * (its second, with -DTWO_MESSAGES: a 7-bit line, then an 8-bit one) is
 * 8-bit, asked for first with a question on SIGURG. W_FIELD and W_(x) add
 * the width to a signal's fields only then. */
#ifdef EIGHT
#ifndef EIGHT_CLIENT
#define EIGHT_CLIENT B
#endif
#ifdef EIGHT_ALL
/* every client's message is 8-bit: their questions merge at the server */
#define width_of(p) (on_last(p) -> 8 : 7)
#else
#define width_of(p) ((p) == EIGHT_CLIENT && on_last(p) -> 8 : 7)
#endif
#define S_WIDTH s_width
#define W_FIELD , byte
#define W_(x) , x
#else
#define width_of(p) 7
#define S_WIDTH 7
#define W_FIELD
#define W_(x)
#endif

/* ---- the kernel's pending slots ---- */
typedef server_slot { bool pending; byte from; bit code; byte layout; bit way; byte attempt; byte number;
#ifdef EIGHT
    byte width;
#endif
#ifdef LOST_VALUES
    bit lost /* not the kernel's: a marked signal whose value was lost */
#endif
};
server_slot srv_slot[2];
typedef client_slot { bool pending; byte said; byte attempt; byte number };
client_slot cli_slot[2 * NPROC]; /* process c, kind k: [2 * c + k] */
bool exited[NPROC];
#ifdef REINCARNATE
bool started_a2;
#endif
#ifdef FORGE
server_slot r_slot[2]; /* the second server's */
#endif
#ifdef EIGHT
/* The server's SIGURG slot: a second SIGURG pending is discarded, so a
 * crowd's questions merge. Only our clients send SIGURG here, and only
 * questions (second layout, kind question, width 8, number 0). */
typedef urg_slot { bool pending; byte from; byte attempt };
urg_slot srv_urg;
/* not the server's: it has answered process p's question (eight_bits) */
bool answered_eight[NPROC];
#endif

/* ---- the server ---- */
/* from, bit (QUESTION: a question), layout, attempt, number; -DEIGHT: width */
chan queue = [QLEN] of { byte, byte, byte, byte, byte W_FIELD };
#define QUESTION 2
/* t_ack_session; fd: the process its pidfd names */
bool s_open;
byte s_sender;
byte s_fd;
byte s_layout;
byte s_attempt;
#ifdef EIGHT
byte s_width;
#endif
byte s_next;
byte s_character;
bool s_untaken;
byte loop_char; /* the character the rules handed to the loop */
/* The loop's reports (apply in ack_receiver.cpp): the events that carrying
 * out the rules' directions produced, kind and sender, each taken through
 * the rules before the loop's next signal. */
#define EV_CHARACTER_TAKEN 1
#define EV_TEXT_LOST 2
#define EV_LINE_WRITTEN 3
#define EV_SENDER_REFUSED 4
chan reports = [2] of { byte, byte };
/* the session's text, as the loop holds it */
byte t_char;
byte t_len;
/* t_ack_finished */
typedef finished { bool used; bool refused; byte sender; byte fd; byte layout; byte attempt; byte last
#ifdef EIGHT
    ; byte width
#endif
};
finished fin[MEM];
/* the plain record, what is in progress there, and the handler's count */
byte p_count;
byte p_character;
byte p_len;
#ifdef LIVENESS
byte plain_signals;
/* t_plain_watch: the count as last noted, and the clients' timers fired
 * since it last moved, saturated at PAUSE */
byte w_signals;
byte w_age;
#endif

byte printed[NPROC];
byte printed_attempt[NPROC];
byte silences;    /* silences judged while the sender lives */
byte restarts[NPROC]; /* new attempts of each client */
byte early[NPROC];    /* timers of each client fired early */
byte reason[NPROC];
#ifdef TEXT_LOST
bool text_was_lost;
bool memory_short; /* the next append fails */
#endif

/* The kernel: a signal of a kind already pending is discarded. A mark's
 * width is 7 unless a client's 8-bit bit says 8 (signal_server_w). */
#define signal_server(who, kind, c, lay, w, att, num) signal_server_w(who, kind, c, lay, w, att, num, 7)
inline signal_server_w(who, kind, c, lay, w, att, num, wid) {
#ifdef SILENT_RECEIVER
    /* a receiver that never answers a question gets no user signal from
     * the client that asks it */
    assert(who != PID(EIGHT_CLIENT));
#endif
    if
    :: !srv_slot[kind].pending ->
        srv_slot[kind].pending = true; srv_slot[kind].from = who;
        srv_slot[kind].code = c; srv_slot[kind].layout = lay; srv_slot[kind].way = w;
        srv_slot[kind].attempt = att; srv_slot[kind].number = num;
#ifdef EIGHT
        srv_slot[kind].width = wid;
#endif
        printf("MSC: %d -> server: kind %d layout %d way %d attempt %d number %d width %d\n", who, kind, lay, w, att, num, wid)
    :: else -> printf("MSC: %d -> server: kind %d number %d DISCARDED\n", who, kind, num)
    fi
}

#ifdef EIGHT
/* A question queued on SIGURG. */
inline signal_question(who, att) {
    if
    :: !srv_urg.pending ->
        srv_urg.pending = true; srv_urg.from = who; srv_urg.attempt = att;
        printf("MSC: %d -> server: SIGURG question attempt %d\n", who, att)
    :: else -> printf("MSC: %d -> server: SIGURG question attempt %d DISCARDED\n", who, att)
    fi
}
#endif

#ifdef LOST_VALUES
/* The user's queued-signal limit reached: a marked signal arrives as the
 * kernel then gives it, SI_USER with si_pid 0 and no value. */
bool at_limit;

inline signal_server_lost(kind) {
    if
    :: !srv_slot[kind].pending ->
        srv_slot[kind].pending = true; srv_slot[kind].from = NOPID; srv_slot[kind].code = SI_USER;
        srv_slot[kind].layout = NOMARK; srv_slot[kind].lost = 1;
        printf("MSC: a marked signal -> server: kind %d VALUE LOST\n", kind)
    :: else -> printf("MSC: a marked signal -> server: kind %d DISCARDED\n", kind)
    fi
}
#endif

#ifdef FORGE
inline signal_second_server(kind, lay, att, num) {
    if
    :: !r_slot[kind].pending ->
        r_slot[kind].pending = true; r_slot[kind].from = SELF; r_slot[kind].code = SI_QUEUE;
        r_slot[kind].layout = lay; r_slot[kind].way = TO_CLIENT;
        r_slot[kind].attempt = att; r_slot[kind].number = num;
        printf("MSC: server -> second server: kind %d layout %d attempt %d number %d\n", kind, lay, att, num)
    :: else -> printf("MSC: server -> second server: kind %d DISCARDED\n", kind)
    fi
}
#endif

/* A reply through a pidfd of process `to`: ack or call on SIGUSR1, busy,
 * refused, wait or alive on SIGUSR2 (said: which, beyond the signal); lost
 * if that process is gone. */
inline signal_client(to, kind, what, lay, att, num) {
    if
    :: to == SRV -> signal_server(SELF, kind, SI_QUEUE, lay, TO_CLIENT, att, num)
#ifdef FORGE
    :: to == R -> signal_second_server(kind, lay, att, num)
#endif
    :: to != SRV && to != R && !exited[to] && !cli_slot[2 * to + kind].pending ->
        cli_slot[2 * to + kind].pending = true; cli_slot[2 * to + kind].said = what;
        cli_slot[2 * to + kind].attempt = att; cli_slot[2 * to + kind].number = num;
        printf("MSC: server -> %d: %d (1 ack, 0 busy) said %d (1 refused, 2 wait, 3 alive, 4 call, 5 eight_bits) attempt %d number %d\n", to, kind, what, att, num)
    :: else -> printf("MSC: server -> %d: %d number %d LOST\n", to, kind, num)
    fi
}

/* ================= the server's rules (ack_server_rules.cpp) ================= */

/* same_attempt: of this attempt in its layout and width */
#if !defined(EIGHT)
#define same_attempt(lay, wid, att, l, w, a) ((lay) == (l) && (att) == (a)) /* width always seven */
#elif !defined(HOLE_WIDTH_MIXUP)
#define same_attempt(lay, wid, att, l, w, a) ((lay) == (l) && (wid) == (w) && (att) == (a))
#else
/* The hole: the width was not looked at. Counterexample (-DREUSED_IN_FLIGHT):
 * A's 7-bit bit 0 waits at the stopped server while A exits and A2 takes
 * its pid; the session it opens has A2's pidfd, A2's 8-bit bits of the same
 * attempt number are taken into it, and a line read in seven bits is
 * printed for A2. With the width, A2's bit 0 is of another attempt and
 * opens the session again, in eight bits. */
#define same_attempt(lay, wid, att, l, w, a) ((lay) == (l) && (att) == (a))
#endif

/* session_ack: ack of the highest bit held, unless the loop holds its character */
inline session_ack() {
    if
    :: !s_untaken -> signal_client(s_fd, ACK, false, s_layout, s_attempt, s_next - 1)
    :: else -> skip
    fi
}

/* count_bit */
inline count_bit(b) {
    s_character = s_character | (b << (BPC_OF(S_WIDTH) - 1 - s_next % BPC_OF(S_WIDTH)));
    s_next++;
    if
    :: (s_next - 1) % BPC_OF(S_WIDTH) == BPC_OF(S_WIDTH) - 1 -> s_untaken = true; loop_char = s_character; ready = true
    :: else -> skip
    fi
}

/* begin_session: the state, its width its bit 0's; its ack follows once the
 * pidfd is had */
inline begin_session(from, b, lay, att, wid) {
    s_open = true; s_sender = from; s_layout = lay; s_attempt = att; s_next = 0;
#ifdef EIGHT
    s_width = wid;
#endif
    s_character = 0; s_untaken = false;
    count_bit(b)
}

/* drop_session (with drop_text) */
inline drop_session() {
    s_open = false; s_sender = 0; s_fd = 0; s_layout = 0; s_attempt = 0; s_next = 0;
#ifdef EIGHT
    s_width = 0;
#endif
    s_character = 0; s_untaken = false;
    t_char = 0; t_len = 0
}

/* finished_slot */
inline finished_slot(from) {
    fs = NONE; i = 0;
    do
    :: i < MEM -> if :: fin[i].used && fin[i].sender == from -> fs = i :: else -> skip fi; i++
    :: else -> break
    od
}

/* slot_to_remember: its own, a free one, or the oldest (here: slot 0) */
inline slot_to_remember(from) {
    finished_slot(from);
    if
    :: fs == NONE ->
        fs = 0; i = 0;
        do
        :: i < MEM -> if :: !fin[i].used -> fs = i; break :: else -> i++ fi
        :: else -> break
        od
    :: else -> skip
    fi
}

/* forget */
inline forget(slot) {
    fin[slot].used = false; fin[slot].refused = false; fin[slot].sender = 0; fin[slot].fd = 0;
    fin[slot].layout = 0; fin[slot].attempt = 0; fin[slot].last = 0;
#ifdef EIGHT
    fin[slot].width = 0;
#endif
    skip
}

/* open_sender: a checked pidfd of spid, as the process it names, or NONE
 * when no live process has that pid or the one that has it fails the check
 * (read_dispositions + blocks_link_signals): our clients block both user
 * signals in every thread and pass; a server blocks them only while its
 * loop holds them, so its check may go either way. */
inline open_sender(spid) {
    fd = NONE;
    if
    :: spid == SELF -> if :: fd = SRV :: skip fi
#ifdef FORGE
    :: spid == PID(R) -> if :: fd = R :: skip fi
#endif
#ifdef REINCARNATE
    :: spid == PID(A) && exited[A] -> if :: started_a2 && !exited[A2] -> fd = A2 :: else -> skip fi
#endif
#ifdef THREE
    :: spid == PID(C) -> if :: !exited[C] -> fd = C :: else -> skip fi
#endif
    :: else -> if :: spid >= 1 && spid <= P + 1 && !exited[spid - 1] -> fd = spid - 1 :: else -> skip fi
    fi
}

/* busy, with the check on every one: never to a bit of a message already
 * printed while its sender lives (the finished-message memory answers those) */
inline busy_to(to, lay, att, num) {
    assert(IS_SERVER(to) || exited[to] || !(printed[to] != 0 && printed_attempt[to] == att));
    signal_client(to, BUSY, false, lay, att, num)
}

/* busy(event, route): through the session's pidfd when it is the session's
 * sender, else as send_fresh sends it: through a checked pidfd of si_pid
 * opened for it alone (none had: the reply is dropped) */
inline busy(from, lay, att, num, own_route) {
    if
    :: own_route -> busy_to(s_fd, lay, att, num)
    :: else ->
        open_sender(from);
        if :: fd != NONE -> busy_to(fd, lay, att, num) :: else -> skip fi
    fi
}

/* The loop's open_session, carrying out the rules' open: a checked pidfd of
 * the new session's sender, then the reply; none had, the rest of the
 * directions is left and sender_refused queued, which undoes the session
 * unanswered (the loop reports a sender gone as sender_exited, whose rule
 * is the same for a new session; an exited sender's memory goes by
 * forget_if_exited and the look at the senders). */
inline open_session() {
    open_sender(s_sender);
    if
    :: fd == NONE -> reports!EV_SENDER_REFUSED, s_sender
    :: else -> s_fd = fd; session_ack()
    fi
}

/* The line (t_ack_line): its waiters, head first, and whether the head is
 * called. The model keeps them in order; the stable slots the loop keeps a
 * pidfd in are the loop's concern (a waiter's fd is the process its slot's
 * pidfd names). */
typedef t_waiter { byte sender; byte fd; byte attempt };
t_waiter waiters[LCAP];
byte l_count;
bool l_called;
byte lost_turns; /* turns lost by a waiter that runs (the model's bound) */
/* Not the server's: the waiters in the order they were first heard, each
 * leaving when it leaves the line for a reason of its own (its session
 * opens, it exits, loses its turn, or sends a bit other than 0). */
byte heard_order[LCAP];
byte heard_count;
bool stopped[NPROC]; /* stopped for good at its turn (-DSTOP_AT_TURN) */
#ifdef LIVENESS
/* Not the rules': no timer of the client runs (it has not started, has
 * exited, waits in line or is stopped); a keep-alive round, alive_every
 * apart, comes only after every running timer has fired. */
bool quiet[NPROC];
#define all_quiet (quiet[A] && quiet[B] && quiet[C] && quiet[A2])
#define note_quiet quiet[me] = (phase == WAITING || phase == STOPPED)
#else
#define note_quiet skip
#endif

/* line_slot: the place (from 0) of sender from in the line, or NONE */
inline line_slot(from) {
    ls = NONE; i = 0;
    do
    :: i < l_count -> if :: waiters[i].sender == from -> ls = i :: else -> skip fi; i++
    :: else -> break
    od;
    i = 0
}

/* leave_line: waiter k leaves (its slot's pidfd closed) and those behind it
 * move up; a called head's turn passes on */
inline leave_line(k) {
    if :: k == 0 -> l_called = false :: else -> skip fi;
    i = k;
    do
    :: i + 1 < l_count ->
        waiters[i].sender = waiters[i + 1].sender; waiters[i].fd = waiters[i + 1].fd;
        waiters[i].attempt = waiters[i + 1].attempt; i++
    :: else -> break
    od;
    l_count--;
    waiters[l_count].sender = 0; waiters[l_count].fd = 0; waiters[l_count].attempt = 0;
    i = 0
}

/* The order first heard: process p joins it, or leaves it. */
inline heard_joins(p) {
    j = 0;
    do
    :: j < heard_count && heard_order[j] != p -> j++
    :: else -> break
    od;
    if :: j == heard_count -> heard_order[heard_count] = p; heard_count++ :: else -> skip fi;
    j = 0
}

inline heard_leaves(p) {
    j = 0;
    do
    :: j < heard_count && heard_order[j] != p -> j++
    :: else -> break
    od;
    if
    :: j < heard_count ->
        do
        :: j + 1 < heard_count -> heard_order[j] = heard_order[j + 1]; j++
        :: else -> break
        od;
        heard_count--; heard_order[heard_count] = 0
    :: else -> skip
    fi;
    j = 0
}

/* A waiter is served in its turn: p (NONE: a sender not in line) is called,
 * or given a session, only once every waiter heard before it (every waiter,
 * for NONE) has exited; one that lost its turn has left. */
inline assert_in_turn(p) {
    j = 0;
    do
    :: j < heard_count && heard_order[j] != p -> assert(exited[heard_order[j]]); j++
    :: else -> break
    od;
    j = 0
}

/* A reply through waiter k's slot. */
inline tell_waiter(k, sig, what) {
    wfd = waiters[k].fd; watt = waiters[k].attempt;
    signal_client(wfd, sig, what, SECOND, watt, 0);
    wfd = 0; watt = 0
}

/* join_line: a new sender at the back, with a checked pidfd of it
 * (line_join), told wait; no place: busy, fresh. A failed open leaves it
 * out, and the busy fresh would fail as the open did. (The places, which
 * the client does not read, are not modelled: wait and alive say 0.) */
inline join_line(from, lay, att, num) {
    if
    :: l_count < ROOM ->
        open_sender(from);
        if
        :: fd != NONE ->
            waiters[l_count].sender = from; waiters[l_count].fd = fd; waiters[l_count].attempt = att;
            l_count++;
            heard_joins(fd);
            tell_waiter(l_count - 1, USR2, SAID_WAIT)
        :: else -> skip
        fi
    :: else -> busy(from, lay, att, num, false)
    fi
}

/* A session opens for a sender: its memory entry (of another attempt) goes. */
inline forget_on_open() {
    if :: fs != NONE -> forget(fs) :: else -> skip fi
}

/* waiter_bit: a bit from the waiter at place ls */
inline waiter_bit(from, b, lay, att, num, wid) {
    if
    /* a bit other than 0, or not of the second layout: busy, and out of
     * the line */
    :: num != 0 || lay != SECOND ->
        wfd = waiters[ls].fd;
        busy_to(wfd, lay, att, num);
        heard_leaves(wfd);
        leave_line(ls);
        wfd = 0
    /* the called head's bit 0, of any attempt, opens its session, the
     * pidfd moving from its slot (from_line), unless a plain message has
     * begun since the call */
    :: else ->
        if
        :: ls == 0 && l_called && !plain_in_progress ->
            fd = waiters[0].fd;
            assert_in_turn(fd);
            heard_leaves(fd);
            leave_line(0);
            forget_on_open();
            begin_session(from, b, lay, att, wid);
            s_fd = fd;
            session_ack()
        /* any other bit 0: its wait lost, or a new attempt; told again
         * (the head, if called, is called again after) */
        :: else ->
#ifdef HOLE_REJOIN
            /* The hole: a waiter's bit 0 heard again was taken for a new
             * sender's: it left and joined at the back. Counterexample: A
             * and B wait behind C's session; A's bit 0 comes again (its
             * timer fired early); A goes behind B, and B is called while A,
             * heard first, lives in line. */
            leave_line(ls);
            join_line(from, lay, att, num)
#else
            if :: ls == 0 -> l_called = false :: else -> skip fi;
            waiters[ls].attempt = att; tell_waiter(ls, USR2, SAID_WAIT)
#endif
        fi
    fi
}

/* own_bit: the session's own sender; nothing else is looked at */
inline own_bit(from, b, lay, att, num, wid) {
    if
    /* the session's bit: counted when it is the next one, except a
     * character's first while the loop still holds the one before */
    :: same_attempt(lay, wid, att, s_layout, s_width, s_attempt) ->
        if
#ifdef HOLE_UNTAKEN
        /* The hole: a character's first bit counted while the loop still
         * held the one before (a loop that reports late, LATE_REPORTS).
         * Counterexample: A's probe timer fires
         * early and A paces bits 1 to 3 plainly; the server counts bit 1
         * and hands the character to the loop, then counts bits 2 and 3
         * into the character the loop still holds, and hands it over
         * again as if it were the terminator's; the loop appends it, the
         * rules answer ack(3), and A exits 0 with no line printed. */
        :: num == s_next -> count_bit(b)
#else
        :: num == s_next && !(num % BPC_OF(S_WIDTH) == 0 && s_untaken) -> count_bit(b)
#endif
        :: else -> skip
        fi;
        session_ack()
    /* the sender starts again: its new attempt replaces the old */
    :: !same_attempt(lay, wid, att, s_layout, s_width, s_attempt) && num == 0 && !s_untaken ->
        t_char = 0; t_len = 0;
        begin_session(from, b, lay, att, wid);
        session_ack()
    /* the loop still holds a character of the old attempt */
    :: !same_attempt(lay, wid, att, s_layout, s_width, s_attempt) && s_untaken -> busy(from, lay, att, num, true)
    /* a bit of nothing the server holds */
    :: else -> drop_session(); busy(from, lay, att, num, false)
    fi
}

/* marked_bit: the rules, in their order */
inline marked_bit(from, b, lay, att, num, wid) {
#ifdef HOLE_SELF_REPLY
    /* The hole: a bit claiming the server's own pid was answered.
     * Counterexample: the forger's first-layout bit 0 claiming the server
     * opens a session whose pidfd is the server's own, and the check passes
     * (its loop holds the user signals); ack(0) goes to the server itself,
     * where a first-layout reply is a bit: a repeat of bit 0, answered ack(0)
     * again, for ever, and the lone client is answered busy for ever. */
    if
    :: from == NOPID -> skip
    :: else ->
#else
    /* 0. nobody answers itself, nor a sender the kernel did not name */
    if
    :: from == NOPID || from == SELF -> skip
    :: else ->
#endif
    if
    /* 1. the session's own sender, checked first: the hot path */
    :: s_open && s_sender == from -> own_bit(from, b, lay, att, num, wid)
    :: else ->
        finished_slot(from);
        if
        /* 2. a repeat from a finished message (or a refused one) */
        :: fs != NONE && same_attempt(lay, wid, att, fin[fs].layout, fin[fs].width, fin[fs].attempt) ->
            if
            :: !fin[fs].refused -> signal_client(fin[fs].fd, ACK, false, lay, att, fin[fs].last)
            :: else -> signal_client(fin[fs].fd, BUSY, true, lay, att, fin[fs].last)
            fi
        :: else ->
            line_slot(from);
            taken = (s_open || plain_in_progress || l_count > 0);
            if
            /* 3. a sender in line */
            :: ls != NONE -> waiter_bit(from, b, lay, att, num, wid)
            /* 4. bit 0 of the second layout from a new sender, the server
             * taken or others waiting: the line, when there is room */
            :: ls == NONE && taken && num == 0 && lay == SECOND && l_count < ROOM ->
                join_line(from, lay, att, num)
#ifdef HOLE_FIRST_LAYOUT_JUMPS
            /* The hole: the rules as the design first gave them, where a
             * first-layout sender, never put in line, met today's rules
             * alone. Counterexample: A (first layout) holds the session and
             * B waits; A's bit 2 is answered busy (its session judged
             * silent and dropped), and before B is called A starts again
             * and is given the session while B, earlier, lives in line. */
            :: else ->
                if
                :: s_open || plain_in_progress || (l_count > 0 && lay == SECOND) ->
                    busy(from, lay, att, num, false)
#else
            /* 5. someone else's message, or others wait (a first-layout
             * sender never does), or no room to wait */
            :: else ->
                if
                :: taken -> busy(from, lay, att, num, false)
#endif
                /* 6. a new session */
                :: else ->
                    if
                    :: num == 0 ->
                        assert_in_turn(NONE);
                        forget_on_open();
                        begin_session(from, b, lay, att, wid); open_session()
                    /* 7. a bit of nothing the server holds */
                    :: else -> busy(from, lay, att, num, false)
                    fi
                fi
            fi
        fi
    fi
    fi
}

/* holds: whether the loop holds the session's character (line: its line) */
#define holds(line) (s_open && s_untaken && (loop_char == 0) == (line))

/* character_taken: the loop has appended loop_char */
inline character_taken() {
    if
    :: holds(false) -> s_untaken = false; s_character = 0; session_ack()
    :: else -> skip
    fi
}

/* The session's attempt into its sender's memory slot, with its pidfd. */
inline remember(is_refused) {
    slot_to_remember(s_sender);
    fin[fs].used = true; fin[fs].refused = is_refused; fin[fs].sender = s_sender;
    fin[fs].fd = s_fd; fin[fs].layout = s_layout; fin[fs].attempt = s_attempt;
    fin[fs].last = s_next - 1;
#ifdef EIGHT
    fin[fs].width = s_width;
#endif
    skip
}

/* line_written: the loop has printed the line; its sender is remembered */
inline line_written() {
    if
    :: holds(true) ->
        remember(false);
        signal_client(s_fd, ACK, false, s_layout, s_attempt, s_next - 1);
        drop_session()
    :: else -> skip
    fi
}

/* text_lost: refused to a second-layout sender (of the bit that completed
 * the character), and the refusal remembered as a finished message is, so
 * that its repeats are refused again; a first-layout one's repeat is
 * answered busy */
inline text_lost() {
    if
    :: holds(false) && s_layout == SECOND ->
#ifndef HOLE_REFUSED_FORGOTTEN
        remember(true);
#else
        /* The hole: the refused session was closed and nothing kept of it.
         * Counterexample: B waits behind A's session and is called twice,
         * sending bit 0 on each call; the first opens its session, ack(0),
         * and B's bit 1 goes twice (its timer fired early); the append of
         * its character fails and B is told refused(1); B's second bit 0,
         * still queued, opens a new session of the same attempt, its bit 1
         * repeated counts there, B goes on before it takes the refusal, and
         * its line is printed; then it takes refused(1) and exits 1 "nothing
         * was printed". */
#endif
        signal_client(s_fd, BUSY, true, s_layout, s_attempt, s_next - 1);
        drop_session()
    :: holds(false) && s_layout != SECOND -> drop_session()
    :: else -> skip
    fi
}

/* sender_refused: the new session's sender may not be answered */
inline sender_refused(from) {
    if :: s_open && s_sender == from -> drop_session() :: else -> skip fi
}

/* sender_exited: the session's sender (unless the loop holds its character)
 * and its memory */
inline sender_exited(from) {
    if :: s_open && s_sender == from && !s_untaken -> drop_session() :: else -> skip fi;
    finished_slot(from);
    if :: fs != NONE -> forget(fs) :: else -> skip fi
}

#ifdef LIVENESS
/* note_plain_signals: heard moves only when the handler's count has */
inline note_plain_signals() {
    if
    :: plain_signals != w_signals ->
        w_signals = plain_signals;
        w_age = 0
    :: else -> skip
    fi
}
#endif

/* time passes: a client's timer has fired */
inline time_passes() {
#ifdef LIVENESS
    if :: w_age < PAUSE -> w_age++ :: else -> skip fi
#else
    skip
#endif
}

/* read_mark_to_server: a bit toward the server, in either layout */
#ifdef HOLE_REPLY_AS_BIT
/* The hole: a mark was a bit whichever way it went. Counterexample: the
 * forger's second-layout bit 0 claiming the second server opens a session
 * for it; the server's ack(0) reaches the second server, which takes it for
 * a bit 0 and answers ack(0), which the server takes for a repeat of bit 0
 * and answers ack(0): the two servers answer each other for ever, and the
 * lone client is answered busy for ever. */
#define toward_server(lay, w) ((lay) != NOMARK)
#else
#define toward_server(lay, w) ((lay) == FIRST || ((lay) == SECOND && (w) == TO_SERVER))
#endif

/* handler_verdict(si_code, si_pid, value, view): the view's session_open
 * and queue_full (answers_marked is always true here: the model's kernel has
 * pidfds) */
inline handler_verdict(hcode, hpid, hlay, hway, hopen, hfull) {
    if
    /* 2. a mark of either layout is never a plain bit; a reply is nothing,
     * and a mark that finds the queue full is lost */
    :: hcode == SI_QUEUE && hlay != NOMARK ->
        if
        :: toward_server(hlay, hway) && !hfull -> verdict = QUEUE
#ifdef HOLE_FULL_AS_PLAIN
        /* The hole: a mark that found the queue full was taken for the
         * plain bit its signal stands for. Counterexample: B's bit 0 waits
         * in the queue's one place; A's probe, its bit 0, comes meanwhile
         * and goes into the plain record as a 0 bit, the start of a line
         * that nobody sent. */
        :: toward_server(hlay, hway) && hfull -> verdict = PLAIN_BIT
#endif
        :: else -> verdict = DROP
        fi
    /* 3. a plain signal during a session is a stray one */
    :: else ->
        if
        :: hopen -> verdict = DROP
        /* 4. a kill the kernel could not name the sender of, for the loop */
        :: !hopen && hcode == SI_USER && hpid == NOPID ->
            if :: hfull -> verdict = DROP :: else -> verdict = UNSURE_PLAIN fi
        /* 5. a plain bit */
        :: else -> verdict = PLAIN_BIT
        fi
    fi
}

/* unsure_plain_verdict(session_open, below_queued_limit) */
inline unsure_plain_verdict(uopen, ubelow) {
    if :: !uopen && ubelow -> verdict = PLAIN_BIT :: else -> verdict = DROP fi
}

/* take_plain_bit: the plain record's handlers (sig_handler_1,
 * sig_handler_2), counted in plain_signals. */
inline take_plain_bit(b) {
    if
    :: p_count < BPC -> p_character = p_character | (b << (BPC - 1 - p_count)); p_count++
    :: p_count == BPC -> p_count++ /* overrun: stuck until resynchronised */
    :: else -> skip
    fi;
#ifdef LIVENESS
    plain_signals++
#else
    skip
#endif
}

/* link_handler: the verdict for the pending signal of kind k */
inline handle(k) {
    handler_verdict(srv_slot[k].code, srv_slot[k].from, srv_slot[k].layout, srv_slot[k].way, s_open,
                    len(queue) == QLEN);
    if
    :: verdict == QUEUE ->
        queue!srv_slot[k].from, k, srv_slot[k].layout, srv_slot[k].attempt, srv_slot[k].number W_(srv_slot[k].width)
    :: verdict == PLAIN_BIT ->
        assert(!(srv_slot[k].code == SI_QUEUE && srv_slot[k].layout != NOMARK));
        take_plain_bit(k)
#ifdef LOST_VALUES
    /* the attempt field carries what only the model knows: a lost mark */
    :: verdict == UNSURE_PLAIN -> queue!NOPID, k, NOMARK, srv_slot[k].lost, 0 W_(7)
#endif
    :: else -> skip
    fi;
    verdict = 0;
    srv_slot[k].pending = false; srv_slot[k].from = 0; srv_slot[k].code = 0;
    srv_slot[k].layout = 0; srv_slot[k].way = 0; srv_slot[k].attempt = 0; srv_slot[k].number = 0;
#ifdef EIGHT
    srv_slot[k].width = 0;
#endif
#ifdef LOST_VALUES
    srv_slot[k].lost = 0
#else
    skip
#endif
}

#ifdef EIGHT
/* link_handler for SIGURG: a question mark is queued for the loop (one that
 * finds the queue full is dropped). -DSILENT_RECEIVER: a receiver that
 * drops every question (a plain one, or our server before eight-bit text),
 * and is otherwise ours. */
inline handle_question() {
#ifndef SILENT_RECEIVER
    if
    :: len(queue) < QLEN -> queue!srv_urg.from, QUESTION, SECOND, srv_urg.attempt, 0, 8
    :: else -> skip
    fi;
#endif
    srv_urg.pending = false; srv_urg.from = 0; srv_urg.attempt = 0
}

/* The rules' question: eight_bits to its sender, through a pidfd opened and
 * checked for it alone, the attempt echoed, number 0; nothing else changes
 * (rule 0 holds: nobody answers itself, nor a sender the kernel did not
 * name). */
inline question(from, att) {
    if
    :: from == NOPID || from == SELF -> skip
    :: else ->
        open_sender(from);
        if
        :: fd != NONE ->
            answered_eight[fd] = true;
            signal_client(fd, EIGHT_SIG, SAID_EIGHT, SECOND, att, 0)
        :: else -> skip
        fi
    fi
}
#endif

/* The loop's take_unsure: a plain bit as unsure_plain_verdict says, while
 * the server's user is below its queued-signal limit (SigQ), applied to the
 * record with the user signals blocked; dropped at the limit, where a lost
 * mark looks exactly so. */
inline take_unsure(b, was_marked) {
#ifdef LOST_VALUES
    unsure_plain_verdict(s_open, !at_limit);
    if
    :: verdict == PLAIN_BIT -> assert(!was_marked); take_plain_bit(b)
    :: else -> skip
    fi;
    verdict = 0
#else
    skip
#endif
}

/* forget_if_exited: memory answers only a live sender; a remembered one
 * whose pidfd says it has exited is reported before its pid's next bit */
inline forget_if_exited(from) {
    finished_slot(from);
    if :: fs != NONE && exited[fin[fs].fd] -> sender_exited(from) :: else -> skip fi
}

/* take_marked */
inline take_marked(from, b, lay, att, num, wid) {
    plain_in_progress = (!s_open && (p_count != 0 || p_len != 0));
#ifdef HOLE_SILENCE_RESTARTED
    /* The hole: each marked signal restarted the plain message's silence.
     * Counterexample (ROOM=0: a client in line would send nothing): P sends
     * one bit and stops; the lone client's bit 0 is
     * answered busy, it backs off and starts again, and each new bit 0 comes
     * within resync_pause of the last: the plain message is never ended, and
     * the client is answered busy for ever. */
#ifdef LIVENESS
    w_age = 0;
#endif
#endif
#ifndef HOLE_DEAD_MEMORY
    forget_if_exited(from);
#else
    /* The hole: the memory answered a sender without asking whether the
     * one it remembers still lives. Counterexample: A's line is printed and
     * A exits; A2, with A's pid and A's attempt number, sends bit 0; the
     * memory answers ack(3) through A's pidfd, lost; A2 repeats bit 0 and is
     * answered the same, for ever (the loop looks at the remembered pidfds
     * only when it is idle): A2 is never served. */
#endif
    marked_bit(from, b, lay, att, num, wid)
}

/* the receive loop's scratch, not part of the state */
hidden byte from, b, lay, att, num, wid, fs, i, fd, verdict, ev;
hidden byte own, plain_in_progress, ready, ls, j, wfd, watt, taken;

/* take: carrying out the rules' ready, the loop appends the character it was
 * handed, or prints the line, and queues what it did: character_taken, or
 * text_lost when the append fails (-DTEXT_LOST: once, when memory_short was
 * set at any moment of a session before), or line_written. */
inline take() {
    if
    :: loop_char == 0 ->
        /* the line is the message, read in its width */
        assert(s_next - 1 == LAST_OF(S_WIDTH) && S_WIDTH == width_of(s_fd));
        assert(t_len == 1 && t_char == char_of(s_fd));
        printed[s_fd]++;
        assert(printed[s_fd] == 1);
        printed_attempt[s_fd] = s_attempt;
        reports!EV_LINE_WRITTEN, s_sender
#ifdef TEXT_LOST
    :: loop_char != 0 && memory_short ->
        memory_short = false; text_was_lost = true;
        reports!EV_TEXT_LOST, s_sender
#endif
    :: else -> t_char = loop_char; t_len++; reports!EV_CHARACTER_TAKEN, s_sender
    fi
}

/* carry_out of what the rules directed, past the replies and the pidfds
 * they send and open: the ready character taken */
inline carry_out() {
    if :: ready -> take() :: else -> skip fi
}

/* The rules for a report the loop queued (ack_server_rules' switch). */
inline apply_report(kind, sender) {
    if
    :: kind == EV_CHARACTER_TAKEN -> character_taken()
    :: kind == EV_TEXT_LOST -> text_lost()
    :: kind == EV_LINE_WRITTEN -> line_written()
    :: kind == EV_SENDER_REFUSED -> sender_refused(sender)
    fi
}

/* The loop takes a signal, the passing of time or an exit only once every
 * report is through the rules. -DLATE_REPORTS: a loop that reports on a
 * character later, after other steps, for the rules' untaken, which keep a
 * session whole against such a loop too. */
#ifdef LATE_REPORTS
#define reports_taken (empty(reports) || reports?[EV_CHARACTER_TAKEN] || \
    reports?[EV_TEXT_LOST] || reports?[EV_LINE_WRITTEN])
#else
#define reports_taken empty(reports)
#endif

/* A forged sender is silent once nothing of it is in flight. */
#ifdef FORGE
#define forged_quiet (empty(queue) && !srv_slot[0].pending && !srv_slot[1].pending && \
    !r_slot[0].pending && !r_slot[1].pending)
#else
#define forged_quiet false
#endif

/* The line's ticks. In the liveness runs the call is repeated, and a turn
 * lost, only when nothing else moves (call_repeat outlasts a round trip). */
/* no session open, no plain message in progress (as the loop knows it) */
#define server_free (!s_open && p_count == 0 && p_len == 0)
#ifdef LIVENESS
#define line_due timeout
/* repeats to a head that will never begin only stand for the time its turn
 * takes to go, which a client's timers fill as well; nor are they heard by
 * a head that is not quiet in line (resending, or backing off): its own
 * timer, shorter than call_repeat, fires first */
#define repeat_heard (!IS_SERVER(waiters[0].fd) && !stopped[waiters[0].fd] && quiet[waiters[0].fd])
#else
#define line_due reports_taken
#define repeat_heard true
#endif

/* call: the head, which must be the first heard of those that live */
inline call_head() {
    wfd = waiters[0].fd; assert_in_turn(wfd); wfd = 0;
    l_called = true;
    tell_waiter(0, USR1, SAID_CALL)
}

/* The head's turn lost: busy through its slot, and out of the line; the
 * next is called at the next tick. */
inline lose_turn() {
    if :: !stopped[waiters[0].fd] && !IS_SERVER(waiters[0].fd) -> lost_turns++ :: else -> skip fi;
    wfd = waiters[0].fd; watt = waiters[0].attempt;
    busy_to(wfd, SECOND, watt, 0);
    heard_leaves(wfd);
    leave_line(0);
    wfd = 0; watt = 0
}

#ifdef LIVENESS
/* keep_alive: a round; alive_every has passed */
inline keep_alive() {
    time_passes();
    i = 0;
    do
    :: i < l_count ->
        if :: !(i == 0 && l_called) -> tell_waiter(i, USR2, SAID_ALIVE) :: else -> skip fi;
        i++
    :: else -> break
    od
}
#endif

proctype server() {
end:
    do
    /* the handler */
    :: d_step { srv_slot[USR2].pending -> handle(USR2) }
    :: d_step { srv_slot[USR1].pending -> handle(USR1) }
#ifdef EIGHT
    :: d_step { srv_urg.pending -> handle_question() }
#endif
    /* the receive loop (apply): one signal from the handler's queue, the
     * rules, their directions carried out, and the reports that produced
     * queued; those are taken through the rules before anything else */
    :: d_step { reports_taken && nempty(queue) -> queue?from, b, lay, att, num W_(wid);
                if
                :: lay == NOMARK -> take_unsure(b, att)
#ifdef EIGHT
                :: lay != NOMARK && b == QUESTION -> question(from, att)
                :: lay != NOMARK && b != QUESTION -> take_marked(from, b, lay, att, num, wid)
#else
                :: else -> take_marked(from, b, lay, att, num, wid)
#endif
                fi;
                carry_out();
                from = 0; b = 0; lay = 0; att = 0; num = 0; wid = 0; fs = 0; i = 0; fd = 0;
                own = false; plain_in_progress = false; ready = false; ls = 0; j = 0; taken = 0 }
    :: d_step { reports?ev, from -> apply_report(ev, from); ev = 0; from = 0; fs = 0; i = 0 }
#ifdef TEXT_LOST
    /* the memory runs short: the next append fails */
    :: d_step { s_open && !text_was_lost && !memory_short -> memory_short = true }
#endif
    /* tick: end_stalled_session, a session silent for resync_pause (or
     * without a new bit for give_up_after): a live client's, SILENCES times;
     * a forged sender's, once nothing of it is in flight */
#ifndef LIVENESS
    :: d_step { reports_taken && s_open && !s_untaken && !IS_SERVER(s_fd) && silences < SILENCES ->
                silences++; drop_session() }
#endif
    :: d_step { reports_taken && s_open && !s_untaken && IS_SERVER(s_fd) && forged_quiet -> drop_session() }
    /* tick: note_plain_signals, then end_silent_plain, which the loop
     * carries out as end_plain: the partial character dropped, what came
     * printed (marked bits, replies and the loop's turns never count) */
#ifdef LIVENESS
    :: d_step { reports_taken && plain_signals != w_signals -> note_plain_signals() }
    :: d_step { reports_taken && plain_signals == w_signals && w_age >= PAUSE && !s_open &&
                (p_count != 0 || p_len != 0) ->
                p_count = 0; p_character = 0; p_len = 0 }
#else
    :: d_step { reports_taken && exited[P] && !s_open && (p_count != 0 || p_len != 0) ->
                p_count = 0; p_character = 0; p_len = 0 }
#endif
    /* sender_exited, and the memory's expiry, which comes after it; in the
     * liveness runs look_at_senders comes only when nothing else moves (it
     * comes every resync_pause / 2, longer than a resend) */
    :: d_step { reports_taken && s_open && !s_untaken && !IS_SERVER(s_fd) && exited[s_fd] -> drop_session() }
#ifdef LIVENESS
    :: d_step { timeout && fin[0].used && exited[fin[0].fd] -> forget(0) }
#if MEM > 1
    :: d_step { timeout && fin[1].used && exited[fin[1].fd] -> forget(1) }
#endif
#else
    :: d_step { reports_taken && fin[0].used && exited[fin[0].fd] -> forget(0) }
#if MEM > 1
    :: d_step { reports_taken && fin[1].used && exited[fin[1].fd] -> forget(1) }
#endif
#endif
    /* tick (call_line): the call, once the server is free and the head is
     * not called */
    :: d_step { reports_taken && l_count > 0 && !l_called && server_free -> call_head(); j = 0 }
    /* tick: a session, or a plain message, begun since takes the call back */
    :: d_step { reports_taken && l_called && !server_free -> l_called = false }
    /* tick: the call repeated, every call_repeat; and a head called
     * resync_pause ago that has not begun loses its turn: a stopped one, a
     * forged one, or one that runs, LOST_TURNS times (it ran late) */
    :: d_step { line_due && l_called && server_free && !cli_slot[2 * waiters[0].fd + USR1].pending &&
                repeat_heard ->
                tell_waiter(0, USR1, SAID_CALL) }
    :: d_step { line_due && l_called && server_free &&
                (stopped[waiters[0].fd] || IS_SERVER(waiters[0].fd) || lost_turns < LOST_TURNS) ->
                lose_turn(); i = 0; j = 0 }
    /* tick: keep-alive, alive to each waiter not called */
#ifdef LIVENESS
    /* a round every alive_every, which outlasts resync_pause, and the
     * repeated calls: none while the head is called */
    :: d_step { timeout && l_count > 0 && all_quiet && !l_called &&
                !cli_slot[2 * waiters[0].fd + USR2].pending -> keep_alive(); i = 0 }
#elif !defined(NO_ALIVE)
    :: d_step { reports_taken && l_count > 0 && !l_called && !cli_slot[2 * waiters[0].fd + USR2].pending ->
                tell_waiter(0, USR2, SAID_ALIVE) }
#if LCAP > 1
    :: d_step { reports_taken && l_count > 1 && !cli_slot[2 * waiters[1].fd + USR2].pending ->
                tell_waiter(1, USR2, SAID_ALIVE) }
#endif
#endif
    /* sender_exited for a waiter, as the epoll set shows it */
    :: d_step { reports_taken && l_count > 0 && exited[waiters[0].fd] ->
                wfd = waiters[0].fd; heard_leaves(wfd); leave_line(0); wfd = 0 }
#if LCAP > 1
    :: d_step { reports_taken && l_count > 1 && exited[waiters[1].fd] ->
                wfd = waiters[1].fd; heard_leaves(wfd); leave_line(1); wfd = 0 }
#endif
    /* the plain receive loop: a character or a line */
    :: d_step { reports_taken && p_count == BPC ->
        if :: p_character == 0 -> p_len = 0 :: else -> p_len++ fi;
        p_count = 0; p_character = 0 }
    od
}

#ifdef FORGE
/* A second server of ours: its handler's verdict, then, for a bit it takes
 * (a first-layout mark, or in the hole any mark), what its rules answer a
 * repeated bit 0: ack(0) of that attempt, through a pidfd of the server,
 * checked (the server passes or not). */
inline second_server_takes(k) {
    if
    :: toward_server(r_slot[k].layout, r_slot[k].way) ->
        r_layout = r_slot[k].layout; r_attempt = r_slot[k].attempt;
        if
        :: true -> signal_server(PID(R), ACK, SI_QUEUE, r_layout, TO_CLIENT, r_attempt, 0)
        :: true -> skip /* the server failed its check */
        fi;
        r_layout = 0; r_attempt = 0
    :: else -> skip
    fi;
    r_slot[k].pending = false; r_slot[k].from = 0; r_slot[k].code = 0; r_slot[k].layout = 0;
    r_slot[k].way = 0; r_slot[k].attempt = 0; r_slot[k].number = 0
}

hidden byte r_layout, r_attempt;

proctype second_server() {
end:
    do
    :: d_step { r_slot[USR2].pending -> second_server_takes(USR2) }
    :: d_step { r_slot[USR1].pending -> second_server_takes(USR1) }
    od
}

/* One marked bit 0 queued with rt_sigqueueinfo, claiming a pid. */
proctype forger() {
    byte claim, claim_layout;
    atomic {
        if
        :: claim = SELF; claim_layout = FIRST
        :: claim = SELF; claim_layout = SECOND
        :: claim = PID(R); claim_layout = SECOND
        fi;
        signal_server(claim, USR2, SI_QUEUE, claim_layout, TO_SERVER, 0, 0);
        claim = 0; claim_layout = 0
    }
}
#endif

/* ================= the client's rules (ack_client_rules.cpp) ================= */

/* The client's width: its message's (width_of), 7 without -DEIGHT. */
#ifdef EIGHT
#define C_WIDTH width
#else
#define C_WIDTH 7
#endif

/* send: bit number n of the message, marked with the attempt and the width;
 * an 8-bit bit only once the receiver has answered a question */
inline send(n) {
    sending = n;
#ifdef EIGHT
    assert(C_WIDTH == 7 || answered_eight[me]);
#endif
#ifdef HOLE_HIGHEST_SENT
    if :: sending > highest_sent -> highest_sent = sending :: else -> skip fi;
#endif
    if :: sending == LAST_OF(C_WIDTH) -> last_sent = true :: else -> skip fi;
    if
    :: sending < BPC_OF(C_WIDTH) -> sig = (char_of(me) >> (BPC_OF(C_WIDTH) - 1 - sending)) & 1
    :: else -> sig = 0
    fi;
    if
#ifdef LOST_VALUES
    :: at_limit -> signal_server_lost(sig)
#endif
    :: true -> signal_server_w(PID(me), sig, SI_QUEUE, layout, TO_SERVER, attempt, sending, C_WIDTH)
    fi;
    sig = 0
}

#ifdef EIGHT
/* ask: the question on SIGURG, of this attempt */
inline ask() {
    signal_question(PID(me), attempt)
}
#endif

/* finish: a client that recognised the server never exits "sent"; one that
 * says nothing was printed is right */
inline finish(why) {
    assert(!(layout == SECOND && why == SENT));
    assert(!((why == ONLY_BUSY || why == REFUSED || why == LINE_SILENT) && printed[me] != 0));
#ifdef EIGHT
    /* exit 2 "seven-bit text only" only for a receiver not recognised as
     * ours, exit 1 "did not say" only for one recognised; neither printed */
    assert(!(why == SEVEN_BITS_ONLY && recognised) && !(why == EIGHT_BITS_UNANSWERED && !recognised));
    assert(!((why == SEVEN_BITS_ONLY || why == EIGHT_BITS_UNANSWERED) && printed[me] != 0));
#ifdef SILENT_RECEIVER
    assert(C_WIDTH == 7 || why == SEVEN_BITS_ONLY || why == EIGHT_BITS_UNANSWERED);
#endif
#endif
    reason[me] = why; phase = DONE
}

/* give_up: named by the last reply that counted */
inline give_up() {
    if :: heard_busy -> finish(ONLY_BUSY) :: else -> finish(NO_REPLY) fi
}

/* begin */
inline begin(new_phase) {
    phase = new_phase; acked = false; last_sent = false; streamed = 0; was_called = false;
#ifdef HOLE_HIGHEST_SENT
    highest_sent = 0;
#endif
    send(0)
}

/* may_use: any attempt but the one to avoid, for a message that follows
 * another */
#define may_use(a) (!follows || (a) != avoid)

/* next_attempt(last): anything but the last, nor the one to avoid, counted
 * on from the last past some of those it may take */
inline attempt_after(last) {
    attempt = last;
    if
    :: follows && last != avoid -> select(i : 1 .. NATT - 2)
    :: else -> select(i : 1 .. NATT - 1)
    fi;
    do
    :: i > 0 -> attempt = (attempt + 1) % NATT; if :: may_use(attempt) -> i-- :: else -> skip fi
    :: else -> break
    od
}

/* answered_busy's next_attempt. The model bounds how often: past RESTARTS
 * the client gives up instead, as give_up_after would end it. */
inline next_attempt() {
#ifndef LIVENESS
    restarts[me]++;
#endif
#ifdef HOLE_REUSED_BY_BACKOFF
    /* The hole: only a later message's first attempt kept off the one to
     * avoid, its back-offs drawn from all but the last. Counterexample (a
     * plain sender stalled, no room in line): the lone client's first line
     * is printed under attempt 0; its second begins under 1 and is answered
     * busy, the plain message in progress, backs off to 2, busy again, and
     * to 0, whose bit 0 the memory answers ack(3) of the first line, at
     * every resend: the second line is never printed. */
    select(i : 1 .. NATT - 1);
    attempt = (attempt + i) % NATT;
    i = 0
#else
    attempt_after(attempt)
#endif
}

/* acknowledged: ack(j), go on from j + 1, only forward: an ack that names
 * no bit beyond the highest acknowledged in this attempt sends nothing.
 * One stream: a bit sent on an ack is beyond every bit sent on an ack
 * before it in the attempt (streamed: the highest; resends come from the
 * timer and the call alone). */
inline acknowledged() {
    if
#ifndef HOLE_DUP_ACK_RESENDS
    :: acked && rn <= highest -> skip
#else
    /* The hole: today's "forward or back", every ack sent j + 1.
     * Counterexample: A's timer fires early and bit 0 goes again; each is
     * answered ack(0), and A, having sent bit 1 on the first, sends it again
     * on the second: two streams, each bit sent twice from then on. */
#endif
    :: else ->
        acked = true; highest = rn; heard_busy = false;
        if
        :: rn == LAST_OF(C_WIDTH) -> assert(printed[me] == 1); finish(PRINTED)
        :: else ->
            phase = ACKED;
            assert(rn + 1 > streamed);
            streamed = rn + 1;
            send(rn + 1)
        fi
    fi
}

/* awaits_its_turn: a reply of the line is for the bit in hand: bit 0,
 * second layout, no ack yet, acknowledged or in line */
#define awaits_its_turn (layout == SECOND && sending == 0 && !acked && \
    (phase == ACKED || phase == WAITING))

/* in_line: wait, or alive while in line (the give-up clock moves); once
 * the attempt has been called a wait only moves the clock: the client stays
 * acknowledged, its timer running, whether the wait is an old one (its
 * session may have opened meanwhile) or the server's "called again after the
 * plain message" (its resends are answered wait until the call). */
inline in_line() {
    if
#ifndef HOLE_WAIT_AFTER_CALL
    :: awaits_its_turn && !(said == SAID_ALIVE && phase != WAITING) && !was_called -> phase = WAITING
#else
    /* The hole: a wait of the attempt, whenever it came, meant waiting.
     * Counterexample: C's session done, A is called while an early resend
     * of its bit 0 has earned it a second wait; that bit 0 opens A's
     * session, whose ack(0) is lost behind the call; A takes the call,
     * sends bit 0 (lost: the queue is full), then takes the old wait and
     * waits: its session open, nothing sent, nothing told, and A is never
     * served. */
    :: awaits_its_turn && !(said == SAID_ALIVE && phase != WAITING) -> phase = WAITING
#endif
    :: else -> skip
    fi
}

/* called: bit 0 again, acknowledged from here (a call while acknowledged:
 * the bit 0 sent on the last was lost). -DSTOP_AT_TURN: C stops for good
 * as its turn comes. */
inline called() {
    if
    :: awaits_its_turn ->
        was_called = true;
#ifdef STOP_AT_TURN
        if
        :: me == C -> phase = STOPPED; stopped[me] = true
        :: else -> phase = ACKED; send(0)
        fi
#else
        phase = ACKED; send(0)
#endif
    :: else -> skip
    fi
}

/* answered_busy: busy(k) counts for the bit being sent, or before any ack;
 * once the terminator's last bit has gone it means "not confirmed", never a
 * new attempt. A new attempt is begun acknowledged: the server answers. */
inline answered_busy() {
    if
#ifndef HOLE_STALE_BUSY
    :: rn != sending && acked -> skip
    :: else ->
        heard_busy = true;
        if
        :: last_sent -> finish(NOT_CONFIRMED)
        :: else ->
            assert(printed[me] == 0);
            if
            :: restarts[me] < RESTARTS -> next_attempt(); phase = BACKING_OFF
            :: else -> give_up()
            fi
        fi
#else
    /* The hole: every busy of the attempt counted, and
     * meant a new attempt even after the last bit. Counterexample: A's probe
     * timer fires early and A paces bit 1 plainly; the server, back, takes
     * bit 1 first (busy(1): no session yet), then bit 0 (a session, ack(0)).
     * A takes the ack first, goes on acknowledged and sends its last bit; the
     * line is printed. The busy(1) that waited in A's slot then starts the
     * message again, and it is printed twice. */
    :: else ->
        assert(printed[me] == 0);
        if
        :: restarts[me] < RESTARTS -> next_attempt(); phase = BACKING_OFF
        :: else -> give_up()
        fi
#endif
    fi
}

#ifdef HOLE_HIGHEST_SENT
/* The hole: no reply counted beyond the highest bit sent in this attempt
 * (shown with a loop that reports late, LATE_REPORTS). Counterexample: A's
 * probe timer fires
 * early and A paces bit 1 plainly; the server answers busy(1) (no session
 * yet), then takes bit 0: a session of attempt 0, which goes on to hold bits
 * 0 and 1. The busy sends A to attempt 1, answered busy (the loop holds the
 * character), and back to attempt 0; its bit 0 is answered ack(1), true of
 * what the server holds of attempt 0 but beyond what A sent in it: ignored,
 * again on each resend, until both ends give up (exit 1, "no reply"). */
#define counts(r) ((r) <= highest_sent)
#else
/* An ack of the last bit counts only once it has been sent: a forged one
 * would pass for a printed line. Any other reply of the attempt is true of
 * what the server holds of it, even beyond the bits sent in this attempt
 * (an attempt number two back may come round again, its session still
 * open), and a forged one costs a resend. */
#define counts(r) ((r) < LAST_OF(C_WIDTH) || last_sent)
#endif

#ifdef EIGHT
/* eight_bits of this attempt ends the asking: second layout, acknowledged,
 * bit 0 of the 8-bit session; any other reply is not acted on */
inline answered() {
    if
    :: kind == EIGHT_SIG && said == SAID_EIGHT && ra == attempt ->
        eight_heard = true; layout = SECOND; mode = ACKNOWLEDGED;
        begin(ACKED)
    :: else -> skip
    fi
}
#define hears_bits (phase != BACKING_OFF && phase != ASKING)
#else
#define hears_bits (phase != BACKING_OFF)
#endif

/* reply: only the current attempt's, none while backing off or asking, and
 * no ack of the last bit before it has gone */
inline reply() {
    if
#ifdef EIGHT
    :: phase == ASKING -> answered()
#endif
    :: hears_bits && ra == attempt && (said == SAID_WAIT || said == SAID_ALIVE) -> in_line()
    :: hears_bits && ra == attempt && said == SAID_CALL -> called()
    :: hears_bits && ra == attempt && said <= SAID_REFUSED && rn <= LAST_OF(C_WIDTH) && counts(rn) ->
        if
        :: kind == ACK -> acknowledged()
        :: kind == BUSY && said == SAID_PLAINLY -> answered_busy()
        :: else -> finish(REFUSED)
        fi
    :: else -> skip
    fi
}

/* timeout (the name is Promela's own word) */
inline timeout_expired() {
    time_passes();
    if
    :: phase == PROBING -> phase = PLAIN_AFTER_PROBE; send(1)
    :: phase == PLAIN_AFTER_PROBE ->
        if :: sending == LAST_OF(C_WIDTH) -> finish(SENT) :: else -> send(sending + 1) fi
    :: phase == ACKED ->
        if
#ifndef LIVENESS
        :: give_up()
#endif
        :: send(sending)
        fi
    :: phase == BACKING_OFF -> begin(ACKED)
    /* line_quiet without a word from the line: bit 0 again; or, after
     * give_up_after, the exit (never reached on a live server in the
     * liveness runs, where a waiter in line is told alive in time) */
    :: phase == WAITING ->
        if
#if !defined(LIVENESS) || defined(HOLE_SILENT_WAITER)
        :: finish(LINE_SILENT)
#endif
#ifndef HOLE_SILENT_WAITER
        :: send(sending)
#else
        /* The hole: a waiter sent nothing until its call. Counterexample
         * (one client, two lines, a plain sender stalled, room in line):
         * a repeat of line 1's last bit, fired early, is answered from the
         * memory after line 2 has dropped its stale replies; that ack waits
         * in the client's SIGUSR1 slot, where the call of line 2's bit 0,
         * then the ack(0) of the session its resent bit 0 opens, are
         * discarded. The client takes the stale ack, then the wait sent
         * before the call, and waits in a line it has left, its session
         * open and silent: never printed. Bit 0 again after line_quiet is
         * answered with that ack, or opens the session anew. */
        :: false
#endif
        fi
#ifdef EIGHT
    /* question_repeat: ask again; or the window is over: give_up_after for
     * a receiver recognised as ours (never reached on a live server in the
     * liveness runs), probe_window for any other */
    :: phase == ASKING ->
        if
        :: ask()
#ifndef LIVENESS
        :: recognised -> finish(EIGHT_BITS_UNANSWERED)
#endif
#ifdef HOLE_UNASKED
        /* The hole: a receiver silent through the probe window was sent
         * the message all the same, as the probe's plain fall-back sends a
         * 7-bit one. Counterexample: A, which could not read the
         * receiver's dispositions, asks a receiver that drops questions;
         * silent through the window, it is sent bit 0 of an 8-bit message,
         * a user signal to a receiver that never said it takes eight bits
         * (a plain one would print a byte of it as seven bits). */
        :: !recognised -> begin(ACKED)
#else
        :: !recognised -> finish(SEVEN_BITS_ONLY)
#endif
        fi
#endif
    fi
}

/* sigtimedwait: the reply pending in slot kd */
inline take_reply(kd) {
    kind = kd;
    ra = cli_slot[2 * me + kd].attempt; rn = cli_slot[2 * me + kd].number;
    said = cli_slot[2 * me + kd].said;
    cli_slot[2 * me + kd].pending = false; cli_slot[2 * me + kd].said = 0;
    cli_slot[2 * me + kd].attempt = 0; cli_slot[2 * me + kd].number = 0;
    reply()
}

/* start: the first attempt number is arbitrary, and only equality between
 * one pid's numbers matters, so 0 stands for every one; a later message's
 * is any but the one to avoid. A client that recognised the server's mark
 * is acknowledged. */
inline start() {
    if
    :: !follows -> attempt = 0
#ifdef HOLE_REUSED_ATTEMPT
    /* The hole: a later message's first attempt drawn from every number,
     * the last one's included. Counterexample: the lone client's first line
     * is printed under attempt 0 and its second begins under attempt 0 too;
     * its bit 0 is answered from the memory, ack(3) of the first line,
     * which it may not take before its own last bit has gone, and so again
     * at every resend: the second line is never printed. */
    :: follows -> attempt = avoid
#else
    :: follows -> attempt_after(avoid)
#endif
    fi;
#ifdef EIGHT
    /* an 8-bit message asks first, unless this server has said it takes
     * eight bits already */
    width = width_of(me);
    if
    :: width == 8 && !eight_heard -> phase = ASKING; ask()
    :: else ->
#endif
    if
    :: mode == AUTOMATIC && layout != SECOND -> begin(PROBING)
    :: else -> begin(ACKED)
    fi
#ifdef EIGHT
    fi
#endif
}

#ifdef TWO_MESSAGES
/* Whether the client has a second message to send: its first printed. */
#define follows_next (TWICE(me) && !on_second[me] && reason[me] == PRINTED)

/* drop_stale_replies, then ack_client_follow: the next message, mode and
 * layout kept, its last attempt the one to avoid */
inline follow() {
    cli_slot[2 * me].pending = false; cli_slot[2 * me].said = 0;
    cli_slot[2 * me].attempt = 0; cli_slot[2 * me].number = 0;
    cli_slot[2 * me + 1].pending = false; cli_slot[2 * me + 1].said = 0;
    cli_slot[2 * me + 1].attempt = 0; cli_slot[2 * me + 1].number = 0;
    on_second[me] = true; printed[me] = 0; printed_attempt[me] = 0; reason[me] = R_NONE;
    follows = true; avoid = attempt;
    highest = 0; heard_busy = false
}
#else
#define follows_next false
#endif

proctype client(byte me; byte mode; byte layout) {
    byte phase, attempt, sending, ra, rn, kind, sig;
#ifdef HOLE_HIGHEST_SENT
    byte highest_sent;
#endif
    byte highest, said;
    byte streamed; /* not the rules': the highest bit sent on an ack */
    bool acked, last_sent, heard_busy, was_called;
    bool follows; /* a message that follows another, whose last attempt was avoid */
    byte avoid;
#ifdef EIGHT
    byte width;
    bool eight_heard;
    bool recognised = (layout == SECOND); /* the server's mark was read */
#endif
#ifdef REINCARNATE
    /* a pid comes round again only after many others: the server has taken
     * every signal of A by then (-DREUSED_IN_FLIGHT: not yet, the server
     * stopped as long as the pids took to wrap) */
    if
#ifdef REUSED_IN_FLIGHT
    :: me == A2 -> atomic { exited[A] -> started_a2 = true }
#else
    :: me == A2 -> atomic { exited[A] && !srv_slot[0].pending && !srv_slot[1].pending && len(queue) == 0 -> started_a2 = true }
#endif
    :: else -> skip
    fi;
#endif
    atomic {
#ifdef LIVENESS
        quiet[me] = false;
#endif
        start()
    };
    do
    :: phase == DONE && !follows_next -> break
#ifdef TWO_MESSAGES
    /* the next line, sent as the first was */
    :: phase == DONE && follows_next -> atomic { follow(); start(); note_quiet }
#endif
    /* the plain pacing: after a pause, the last one too, a reply that waits,
       or the next bit (after the last, the message is sent) */
    :: phase == PLAIN_AFTER_PROBE ->
        atomic {
            if
            :: cli_slot[2 * me + BUSY].pending -> take_reply(BUSY)
            :: cli_slot[2 * me + ACK].pending -> take_reply(ACK)
            :: timeout_expired()
            fi;
            ra = 0; rn = 0; kind = 0; said = 0; note_quiet
        }
    /* a wait: a reply, or the timer (in the liveness runs a waiter in line
     * is told alive before give_up_after, always) */
    :: phase != DONE && phase != PLAIN_AFTER_PROBE && phase != STOPPED ->
        atomic {
            if
            :: cli_slot[2 * me + BUSY].pending -> take_reply(BUSY)
            :: cli_slot[2 * me + ACK].pending -> take_reply(ACK)
#ifdef LIVENESS
#ifndef HOLE_SILENT_WAITER
            /* a waiter quiet for line_quiet, which outlasts every other
             * client's timer and the server's call, its repeats and the
             * turn it takes away: nothing else can move, every client is
             * quiet, and nobody is called */
            :: timeout && phase == WAITING && all_quiet && !l_called -> timeout_expired()
#endif
            :: timeout && phase != WAITING -> timeout_expired()
            :: early_left(me) && phase != WAITING -> early[me]++; timeout_expired()
#else
            :: timeout -> timeout_expired()
            :: early_left(me) -> early[me]++; timeout_expired()
#endif
#ifdef WAITER_EXITS
            /* C is killed while it waits in line */
            :: me == C && phase == WAITING -> reason[me] = KILLED; phase = DONE
#endif
            fi;
            ra = 0; rn = 0; kind = 0; said = 0; note_quiet
        }
    :: phase == STOPPED -> break
    od;
end_stopped:
    (phase != STOPPED);
    exited[me] = true;
#ifdef LIVENESS
    quiet[me] = true;
#endif
    /* what waits for a client gone is lost with it */
    cli_slot[2 * me].pending = false; cli_slot[2 * me].said = 0;
    cli_slot[2 * me].attempt = 0; cli_slot[2 * me].number = 0;
    cli_slot[2 * me + 1].pending = false; cli_slot[2 * me + 1].attempt = 0;
    cli_slot[2 * me + 1].number = 0
}

/* A plain sender, unpaced: one 1 bit and one 0 bit, a character without its
 * terminator, so that its message ends by silence (no plain line is checked:
 * a plain line may be damaged, as on the plain link). With -DPLAIN_STOPS it
 * stops after its first bit, mid-character, and never exits. */
#ifdef LOST_VALUES
#define PLAIN_PID NOPID /* it runs in an ancestor PID namespace */
#else
#define PLAIN_PID PID(P)
#endif
proctype plain_sender() {
    atomic { signal_server(PLAIN_PID, 1, SI_USER, NOMARK, 0, 0, 0) };
#ifndef PLAIN_STOPS
    atomic { signal_server(PLAIN_PID, 0, SI_USER, NOMARK, 0, 0, 0) };
    exited[P] = true
#endif
}

#ifdef LIVENESS
#ifndef LONE_MODE
#define LONE_MODE 0
#endif
/* A lone client finishes; once it recognised the server (LONE_MODE 1), or
 * in the acknowledged mode of the first layout (2), with its line printed. */
#if defined(THREE)
/* Three clients that recognised the server are each printed: C, when it
 * stops at its turn or is killed in line, only finishes. */
#if defined(STOP_AT_TURN) || defined(WAITER_EXITS)
#define C_SERVED (reason[C] != R_NONE || stopped[C])
#else
#define C_SERVED (reason[C] == PRINTED)
#endif
ltl served { <> (reason[A] == PRINTED && reason[B] == PRINTED && C_SERVED) }
#elif LONE_MODE == 0
ltl finishes { <> (reason[LONE] != R_NONE && on_last(LONE)) }
#else
ltl finishes { <> (reason[LONE] == PRINTED && on_last(LONE)) }
#endif
#else
#define LONE_MODE 0
#endif

init {
    atomic {
        message_char[A] = 1;
        message_char[B] = 2;
        message_char[A2] = 3;
        message_char[C] = 3;
#ifdef TWO_MESSAGES
        second_char[A] = 2;
        second_char[B] = 1;
#endif
#ifdef EIGHT
        /* the 8-bit message: its character's first bit set, as a byte of
         * 0x80 or above has */
#ifdef TWO_MESSAGES
        if :: TWICE(EIGHT_CLIENT) -> second_char[EIGHT_CLIENT] = 6 :: else -> message_char[EIGHT_CLIENT] = 6 fi;
#elif defined(EIGHT_ALL)
        message_char[A] = 5; message_char[B] = 6; message_char[A2] = 7; message_char[C] = 7;
#else
        message_char[EIGHT_CLIENT] = 6;
#endif
#endif
#ifdef LIVENESS
        quiet[A] = true; quiet[B] = true; quiet[C] = true; quiet[A2] = true;
#endif
#ifdef LOST_VALUES
        if :: at_limit = true :: skip fi;
#endif
        run server();
#ifdef REINCARNATE
        run client(A, AUTOMATIC, SECOND);
        run client(A2, AUTOMATIC, SECOND);
#elif defined(THREE) && (defined(LIVENESS) || defined(A_RECOGNISES))
        run client(A, AUTOMATIC, SECOND);
        run client(B, AUTOMATIC, SECOND);
        run client(C, AUTOMATIC, SECOND);
#elif defined(THREE)
        run client(A, AUTOMATIC, FIRST);
        run client(B, AUTOMATIC, SECOND);
        run client(C, AUTOMATIC, SECOND);
#elif defined(A_RECOGNISES)
        run client(A, AUTOMATIC, SECOND);
#else
        run client(A, (LONE_MODE == 2 -> ACKNOWLEDGED : AUTOMATIC), (LONE_MODE == 1 -> SECOND : FIRST));
#endif
#ifdef FORGE
        run second_server();
        run forger();
#endif
#ifdef LIVENESS
#ifdef PLAIN_STOPS
        run plain_sender();
#endif
#else
#ifndef NO_B
#if !defined(REINCARNATE) && !defined(THREE)
        run client(B, AUTOMATIC, SECOND);
#endif
#endif
#ifndef NO_PLAIN
        run plain_sender();
#endif
#endif
    }
}
