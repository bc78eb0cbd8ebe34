/*
 * The acknowledged link, as a spin model (tests/model/run_model.sh runs it).
 *
 * It reads the rules of srcs/ack_server_rules.cpp and srcs/ack_client_rules.cpp
 * in the same order and under the same names (each inline says which C++
 * function it mirrors), around a model of what the kernel and the programs'
 * plumbing do:
 *
 * - Each process has one pending slot per user signal, holding one siginfo:
 *   a signal of a kind already pending at its receiver is DISCARDED, and the
 *   receiver takes its two slots in either order.
 * - The server's handler moves a marked signal from its slot into the queue
 *   (QLEN deep) and a plain one into the plain record (ignored during a
 *   session); the receive loop takes the queue in order and applies the
 *   rules. Appending a character and printing a line are steps of their own,
 *   so anything may come between the rules' "ready" and the loop's report.
 *   The server may stall anywhere: nothing forces it to take a step.
 * - Clients take replies from their own slots (sigtimedwait), in either
 *   order; a reply to a process that has exited is lost (pidfds: nothing
 *   reaches a stranger).
 * - Client A runs in the default mode (probe, plain fall-back), client B in
 *   acknowledged mode; P is a plain sender, unpaced. Messages are one
 *   character and the terminator, two bits a character; attempt numbers
 *   have NATT values, so a client's attempt two back may come round again.
 *
 * Time. A client's timer (probe, resend, back-off, give-up) fires when
 * nothing else can move (spin's timeout: whatever was in flight is lost), or
 * early, while replies may still be on their way, up to EARLY times per
 * client: the server stalled past it. The server may judge a session silent
 * while its sender lives up to SILENCES times (a client stalled past
 * resync_pause), and always once its sender has exited. A finished message's
 * memory goes only once its sender has exited: it is kept give_up_after past
 * its last reply, and a client gives up after give_up_after without one. A
 * client takes at most RESTARTS new attempts; one more busy that counts ends
 * it, which only cuts the runs short.
 *
 * Checked, by assertions and with no invalid end state (no deadlock):
 * - every session line is whole and is its sender's message, and no
 *   client's message is printed twice (plain lines are not checked: they may
 *   be damaged, as on the plain link; marked bits never reach them);
 * - a client that exits 0 on the ack of its terminator's last bit has had
 *   its line printed;
 * - no client starts its message again once its line is printed, and the
 *   server never answers busy to a bit of a printed message whose sender
 *   lives.
 * With -DLIVENESS (client A alone, weak fairness) the claim `finishes`: the
 * lone client always exits, and in acknowledged mode (-DLONE_MODE=1) always
 * exits 0 with its line printed.
 *
 * What it leaves out: a client in the default mode whose probe and whole
 * message are overtaken by the server's stall exits 0 ("sent") with nothing
 * printed, as on the plain link; and a busy that counts may reach a client
 * whose line is printed after all (its session judged silent while it lived,
 * then opened again by a bit 0 still queued): it exits 1 "not confirmed; it
 * may have been printed", which is true.
 *
 * The holes of an earlier draft of the rules are kept as variants that must
 * FAIL (run_model.sh checks that they do), each beside the rule closing it:
 * -DHOLE_UNTAKEN, -DHOLE_STALE_BUSY, -DHOLE_SHARED_MEMORY.
 */

#define BPC 2        /* bits a character */
#define LAST 3       /* the terminator's last bit */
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
#ifdef HOLE_SHARED_MEMORY
/* The hole: the server remembered one finished message, whoever sent it.
 * Counterexample: A's line is printed, but its ack(3) is lost, A's slot
 * still holding an ack(2) that a resend earned; B's message is printed and
 * takes the memory; A's repeat of bit 3 is answered busy(3), and the earlier
 * draft started A's message again: printed twice (now: a false "not
 * confirmed"). */
#define MEM 1
#else
#define MEM 2        /* finished-memory slots: one per client */
#endif
#define NONE 255

#define A 0
#define B 1
#define P 2
#ifdef LIVENESS
#define NCLIENTS 1
#else
#define NCLIENTS 2
#endif

/* signal kinds: SIGUSR2 is 0 (a 0 bit, or busy), SIGUSR1 is 1 (a 1 bit, or ack) */
#define USR2 0
#define USR1 1
#define ACK USR1
#define BUSY USR2

/* client modes and phases (ack_mode, ack_phase) */
#define AUTOMATIC 0
#define ACKNOWLEDGED 1
#define PROBING 1
#define PLAIN_AFTER_PROBE 2
#define ACKED 3
#define BACKING_OFF 4
#define DONE 6

/* exit reasons (ack_exit_reason) */
#define R_NONE 0
#define PRINTED 1
#define SENT 2
#define STOPPED_ANSWERING 3
#define NOT_CONFIRMED 4

#ifndef EARLY
#define EARLY 1      /* timers of each client that may fire early */
#endif

/* The characters of the clients' messages (never 0). */
byte message_char[2];

/* ---- the kernel's pending slots ---- */
typedef server_slot { bool pending; byte from; bool marked; byte attempt; byte number };
server_slot srv_slot[2];
typedef client_slot { bool pending; byte attempt; byte number };
client_slot cli_slot[4]; /* client c, kind k: [2 * c + k] */
bool exited[3];

/* ---- the server ---- */
chan queue = [QLEN] of { byte, byte, byte, byte }; /* from, bit, attempt, number */
/* t_ack_session */
bool s_open;
byte s_sender;
byte s_attempt;
byte s_next;
byte s_character;
bool s_untaken;
byte loop_char; /* the character the rules handed to the loop */
/* the session's text, as the loop holds it */
byte t_char;
byte t_len;
/* t_ack_finished */
typedef finished { bool used; byte sender; byte attempt; byte last };
finished fin[MEM];
/* the plain record, and what is in progress there */
byte p_count;
byte p_character;
byte p_len;

byte printed[2];
byte printed_attempt[2];
byte silences;    /* silences judged while the sender lives */
byte restarts[2]; /* new attempts of each client */
byte early[2];    /* timers of each client fired early */
byte reason[2];

/* The kernel: a signal of a kind already pending is discarded. */
inline signal_server(who, kind, is_marked, att, num) {
    if
    :: !srv_slot[kind].pending ->
        srv_slot[kind].pending = true; srv_slot[kind].from = who;
        srv_slot[kind].marked = is_marked; srv_slot[kind].attempt = att;
        srv_slot[kind].number = num;
        printf("MSC: %d -> server: kind %d marked %d attempt %d number %d\n", who, kind, is_marked, att, num)
    :: else -> printf("MSC: %d -> server: kind %d number %d DISCARDED\n", who, kind, num)
    fi
}

/* A reply (ack on SIGUSR1, busy on SIGUSR2); lost if its client is gone. */
inline signal_client(to, kind, att, num) {
    if
    :: !exited[to] && !cli_slot[2 * to + kind].pending ->
        cli_slot[2 * to + kind].pending = true;
        cli_slot[2 * to + kind].attempt = att; cli_slot[2 * to + kind].number = num;
        printf("MSC: server -> %d: %d (1 ack, 0 busy) attempt %d number %d\n", to, kind, att, num)
    :: else -> printf("MSC: server -> %d: %d number %d LOST\n", to, kind, num)
    fi
}

/* ================= the server's rules (ack_server_rules.cpp) ================= */

/* session_ack: ack of the highest bit held, unless the loop holds its character */
inline session_ack() {
    if
    :: !s_untaken -> signal_client(s_sender, ACK, s_attempt, s_next - 1)
    :: else -> skip
    fi
}

/* count_bit */
inline count_bit(b) {
    s_character = s_character | (b << (BPC - 1 - s_next % BPC));
    s_next++;
    if
    :: (s_next - 1) % BPC == BPC - 1 -> s_untaken = true; loop_char = s_character
    :: else -> skip
    fi
}

/* begin_session */
inline begin_session(from, b, att) {
    s_open = true; s_sender = from; s_attempt = att; s_next = 0; s_character = 0;
    s_untaken = false;
    count_bit(b);
    session_ack()
}

/* drop_session (with drop_text) */
inline drop_session() {
    s_open = false; s_sender = 0; s_attempt = 0; s_next = 0; s_character = 0;
    s_untaken = false;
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
    fin[slot].used = false; fin[slot].sender = 0; fin[slot].attempt = 0; fin[slot].last = 0
}

/* busy, with the check on every one: never to a bit of a message already
 * printed while its sender lives (the finished-message memory answers those) */
inline busy(to, att, num) {
    assert(exited[to] || !(printed[to] != 0 && printed_attempt[to] == att));
    signal_client(to, BUSY, att, num)
}

/* marked_bit: the six rules, in their order */
inline marked_bit(from, b, att, num) {
    plain_in_progress = (p_count != 0 || p_len != 0);
    finished_slot(from);
    if
    /* 1. a repeat from a finished message */
    :: fs != NONE && fin[fs].attempt == att -> signal_client(from, ACK, att, fin[fs].last)
    :: else ->
        own = (s_open && s_sender == from);
        if
        /* 2. the session's own bit */
        :: own && s_attempt == att ->
            if
#ifdef HOLE_UNTAKEN
            /* The hole: a character's first bit counted while the loop still
             * held the one before. Counterexample: A's probe timer fires
             * early and A paces bits 1 to 3 plainly; the server counts bit 1
             * and hands the character to the loop, then counts bits 2 and 3
             * into the character the loop still holds, and hands it over
             * again as if it were the terminator's; the loop appends it, the
             * rules answer ack(3), and A exits 0 with no line printed. */
            :: num == s_next -> count_bit(b)
#else
            :: num == s_next && !(num % BPC == 0 && s_untaken) -> count_bit(b)
#endif
            :: else -> skip
            fi;
            session_ack()
        /* 3. the session's sender starts again */
        :: else ->
            if
            :: own && num == 0 && !s_untaken ->
                t_char = 0; t_len = 0;
                begin_session(from, b, att)
            /* 4. someone else's message, or the loop holds this sender's old one */
            :: else ->
                if
                :: (s_open && !own) || plain_in_progress || (own && s_untaken) ->
                    busy(from, att, num)
                /* 5. a new session */
                :: else ->
                    if
                    :: !s_open && num == 0 -> begin_session(from, b, att)
                    /* 6. nothing the server holds */
                    :: else ->
                        if :: own -> drop_session() :: else -> skip fi;
                        busy(from, att, num)
                    fi
                fi
            fi
        fi
    fi
}

/* character_taken: the loop has appended loop_char */
inline character_taken() {
    t_char = loop_char; t_len++;
    s_untaken = false; s_character = 0;
    session_ack()
}

/* line_written: the loop has printed the line; its sender is remembered */
inline line_written() {
    assert(s_next - 1 == LAST);
    assert(t_len == 1 && t_char == message_char[s_sender]);
    printed[s_sender]++;
    assert(printed[s_sender] == 1);
    printed_attempt[s_sender] = s_attempt;
    slot_to_remember(s_sender);
    fin[fs].used = true; fin[fs].sender = s_sender; fin[fs].attempt = s_attempt;
    fin[fs].last = s_next - 1;
    signal_client(s_sender, ACK, s_attempt, s_next - 1);
    drop_session()
}

/* The plain record's handlers; plain signals during a session are ignored. */
inline plain_bit(b) {
    if
    :: !s_open && p_count < BPC -> p_character = p_character | (b << (BPC - 1 - p_count)); p_count++
    :: !s_open && p_count == BPC -> p_count++ /* overrun: stuck until resynchronised */
    :: else -> skip
    fi
}

/* The signal handler (SA_SIGINFO): marked signals into the queue, plain ones to the record. */
inline handle(k) {
    if
    :: srv_slot[k].marked -> queue!srv_slot[k].from, k, srv_slot[k].attempt, srv_slot[k].number
    :: else -> plain_bit(k)
    fi;
    srv_slot[k].pending = false; srv_slot[k].from = 0; srv_slot[k].marked = false;
    srv_slot[k].attempt = 0; srv_slot[k].number = 0
}

/* the receive loop's scratch, not part of the state */
hidden byte from, b, att, num, fs, i;
hidden byte own, plain_in_progress;

proctype server() {
end:
    do
    /* the handler: a pending signal, marked into the queue, plain into the record */
    :: d_step { srv_slot[USR2].pending && (!srv_slot[USR2].marked || nfull(queue)) -> handle(USR2) }
    :: d_step { srv_slot[USR1].pending && (!srv_slot[USR1].marked || nfull(queue)) -> handle(USR1) }
    /* the receive loop: the rules for the next marked bit */
    :: d_step { queue?from, b, att, num -> marked_bit(from, b, att, num);
                from = 0; b = 0; att = 0; num = 0; fs = 0; i = 0; own = false;
                plain_in_progress = false }
    /* the loop reports on the character it was handed */
    :: d_step { s_open && s_untaken && loop_char != 0 -> character_taken() }
    :: d_step { s_open && s_untaken && loop_char == 0 -> line_written(); fs = 0; i = 0 }
    /* tick: a session silent for resync_pause ends unprinted */
#ifdef LIVENESS
    :: d_step { s_open && !s_untaken && exited[s_sender] -> drop_session() }
#else
    :: d_step { s_open && !s_untaken && silences < SILENCES -> silences++; drop_session() }
#endif
    /* sender_exited, and the memory's expiry, which comes after it */
    :: d_step { s_open && !s_untaken && exited[s_sender] -> drop_session() }
    :: d_step { fin[0].used && exited[fin[0].sender] -> forget(0) }
#if MEM > 1
    :: d_step { fin[1].used && exited[fin[1].sender] -> forget(1) }
#endif
    /* the plain receive loop: a character, a line, or a resynchronisation */
    :: d_step { p_count == BPC ->
        if :: p_character == 0 -> p_len = 0 :: else -> p_len++ fi;
        p_count = 0; p_character = 0 }
    :: d_step { (p_count != 0 || p_len != 0) && exited[P] -> p_count = 0; p_character = 0; p_len = 0 }
    od
}

/* ================= the client's rules (ack_client_rules.cpp) ================= */

/* send: bit number n of the message, marked with the attempt */
inline send(n) {
    sending = n;
    if :: sending == LAST -> last_sent = true :: else -> skip fi;
    if
    :: sending < BPC ->
        signal_server(me, (message_char[me] >> (BPC - 1 - sending)) & 1, true, attempt, sending)
    :: else -> signal_server(me, 0, true, attempt, sending)
    fi
}

/* finish */
inline finish(why) {
    reason[me] = why; phase = DONE
}

/* begin */
inline begin(new_phase) {
    phase = new_phase; acked = false; last_sent = false;
    send(0)
}

/* next_attempt: anything but the last. The model bounds how often: past
 * RESTARTS the client gives up instead, which only ends it sooner. */
inline next_attempt() {
    restarts[me]++;
    select(i : 1 .. NATT - 1);
    attempt = (attempt + i) % NATT;
    i = 0
}

/* acknowledged: ack(j), go on from j + 1 */
inline acknowledged() {
    acked = true;
    if
    :: rn == LAST -> assert(printed[me] == 1); finish(PRINTED)
    :: else -> phase = ACKED; send(rn + 1)
    fi
}

/* refused's second half: a busy that counts before the last bit means a
 * back-off, then a new attempt (begun acknowledged: the server answers) */
inline start_again() {
    assert(printed[me] == 0);
    if
    :: restarts[me] < RESTARTS -> next_attempt(); phase = BACKING_OFF
    :: else -> finish(STOPPED_ANSWERING)
    fi
}

/* refused: busy(k) counts for the bit being sent, or before any ack; once
 * the terminator's last bit has gone it means "not confirmed", never a new
 * attempt. */
inline refused() {
    if
#ifndef HOLE_STALE_BUSY
    :: rn != sending && acked -> skip
    :: else ->
        if
        :: last_sent -> finish(NOT_CONFIRMED)
        :: else -> start_again()
        fi
#else
    /* The hole (an earlier draft): every busy of the attempt counted, and
     * meant a new attempt even after the last bit. Counterexample: A's probe
     * timer fires early and A paces bit 1 plainly; the server, back, takes
     * bit 1 first (busy(1): no session yet), then bit 0 (a session, ack(0)).
     * A takes the ack first, goes on acknowledged and sends its last bit; the
     * line is printed. The busy(1) that waited in A's slot then starts the
     * message again, and it is printed twice. */
    :: else -> start_again()
#endif
    fi
}

/* reply: only the current attempt's, and none while backing off */
inline reply() {
    if
    :: phase != BACKING_OFF && ra == attempt && rn <= LAST ->
        if :: kind == ACK -> acknowledged() :: else -> refused() fi
    :: else -> skip
    fi
}

/* timeout (the name is Promela's own word) */
inline timeout_expired() {
    if
    :: phase == PROBING -> phase = PLAIN_AFTER_PROBE; send(1)
    :: phase == PLAIN_AFTER_PROBE ->
        if :: sending == LAST -> finish(SENT) :: else -> send(sending + 1) fi
    :: phase == ACKED ->
        if
#ifndef LIVENESS
        :: finish(STOPPED_ANSWERING)
#endif
        :: send(sending)
        fi
    :: phase == BACKING_OFF -> begin(ACKED)
    fi
}

/* sigtimedwait: the reply pending in slot kd */
inline take_reply(kd) {
    kind = kd;
    ra = cli_slot[2 * me + kd].attempt; rn = cli_slot[2 * me + kd].number;
    cli_slot[2 * me + kd].pending = false;
    cli_slot[2 * me + kd].attempt = 0; cli_slot[2 * me + kd].number = 0;
    reply()
}

proctype client(byte me; byte mode) {
    byte phase, attempt, sending, ra, rn, kind;
    bool acked, last_sent;
    /* start: the first attempt number is arbitrary, and only equality
     * between one client's numbers matters, so 0 stands for every one */
    atomic {
        attempt = 0;
        if
        :: mode == AUTOMATIC -> begin(PROBING)
        :: else -> begin(ACKED)
        fi
    };
    do
    :: phase == DONE -> break
    /* the plain pacing: after a pause, a reply that waits, or the next bit */
    :: phase == PLAIN_AFTER_PROBE && sending != LAST ->
        atomic {
            if
            :: cli_slot[2 * me + BUSY].pending -> take_reply(BUSY)
            :: cli_slot[2 * me + ACK].pending -> take_reply(ACK)
            :: timeout_expired()
            fi;
            ra = 0; rn = 0; kind = 0
        }
    /* a wait: a reply, or the timer */
    :: phase != DONE && (phase != PLAIN_AFTER_PROBE || sending == LAST) ->
        atomic {
            if
            :: cli_slot[2 * me + BUSY].pending -> take_reply(BUSY)
            :: cli_slot[2 * me + ACK].pending -> take_reply(ACK)
            :: timeout -> timeout_expired()
            :: early[me] < EARLY -> early[me]++; timeout_expired()
            fi;
            ra = 0; rn = 0; kind = 0
        }
    od;
    exited[me] = true;
    /* what waits for a client gone is lost with it */
    cli_slot[2 * me].pending = false; cli_slot[2 * me].attempt = 0; cli_slot[2 * me].number = 0;
    cli_slot[2 * me + 1].pending = false; cli_slot[2 * me + 1].attempt = 0;
    cli_slot[2 * me + 1].number = 0
}

/* A plain sender, unpaced: one 1 bit and one 0 bit, half a character, so
 * that its message ends by resynchronisation (no plain line is checked:
 * a plain line may be damaged, as on the plain link). */
proctype plain_sender() {
    atomic { signal_server(P, 1, false, 0, 0) };
    atomic { signal_server(P, 0, false, 0, 0) };
    exited[P] = true
}

#ifdef LIVENESS
#ifndef LONE_MODE
#define LONE_MODE AUTOMATIC
#endif
/* A lone client finishes; in acknowledged mode, with its line printed. */
#if LONE_MODE == AUTOMATIC
ltl finishes { <> (reason[A] != R_NONE) }
#else
ltl finishes { <> (reason[A] == PRINTED) }
#endif
#else
#define LONE_MODE AUTOMATIC
#endif

init {
    atomic {
        message_char[A] = 1;
        message_char[B] = 2;
        run server();
        run client(A, LONE_MODE);
#ifndef LIVENESS
#ifndef NO_B
        run client(B, ACKNOWLEDGED);
#endif
#ifndef NO_PLAIN
        run plain_sender();
#endif
#endif
    }
}
