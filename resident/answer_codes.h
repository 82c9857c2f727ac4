#pragma once
// Every code the resident service writes on the first line of an answer file, with its kind: what the
// shop program that dropped the script should do about it. The kind is the answer's fifth line, so
// that a shop program acts on one word and needs no list of codes of its own.
#include <QString>
#include <cstdint>
#include <span>

namespace plukora {

enum class AnswerKind {
    Ok, // the register took the whole script
    Link, // the register could not be reached: try again later
    Refused, // the register refused a command, for its state or for the data: see line 2
    Script, // the script itself is bad: fix the program that wrote it
    Interrupted, // the run was cut short: check the register before trying again
    Expired, // too old when the service would have taken it: not run at all
    // Settled by asking the register after a run that was cut short:
    DoneBeforeInterruption, // a receipt of it closed (printed) before the cut: never send it again
    Cancelled, // its receipt was still open and was cancelled: no sale recorded, it may be sent again
    NotRun, // nothing of it reached the register: it may be sent again
};

struct AnswerCode {
    int32_t code;
    AnswerKind kind;
    // For the README's table and the tests; null for a register's code, told in the manual's words.
    const char* meaning;
};

// The program stopped during the run, and the register may have executed part of the script.
inline constexpr int32_t kInterruptedOutcome = -90000;
// The script was older than the settings allow when the service came to it ("ssmaxage"); not run.
inline constexpr int32_t kExpiredOutcome = -90001;
// Settled after a run that was cut short: a receipt of the script closed before the cut.
inline constexpr int32_t kDoneBeforeInterruptionOutcome = -90003;
// Settled: the script's receipt was open on the register and the service cancelled it.
inline constexpr int32_t kCancelledOutcome = -90004;
// Settled: nothing of the script reached the register.
inline constexpr int32_t kNotRunOutcome = -90005;
// A failure code that this table does not know (another driver's, a register's newer one): the
// answer carries this code, and line 2 names the code the driver gave.
inline constexpr int32_t kOtherFailureOutcome = -90002;

// The whole table, in the order the README shows it.
std::span<const AnswerCode> answerCodes();

// The table's entry for a code; kOtherFailureOutcome's entry for one it does not list.
const AnswerCode& answerCodeFor(int32_t code);

// What a code means: the row's own words, or "the register: " and the manual's words for a register's
// code.
QString answerMeaning(const AnswerCode& code);

// The kind as the fifth line spells it: "ok", "link", "refused", "script", "interrupted", "expired",
// "done-before-interruption", "cancelled", "not-run".
QString answerKindWord(AnswerKind kind);

} // namespace plukora
