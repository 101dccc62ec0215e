// The program at a real terminal, as a person meets it: typing at it,
// stopping it and bringing it back, ending it with keys and signals.
// A small played parent leads the terminal's session (played_shell.h);
// what real shells do around the program is the real shells' table's
// (real_shell_test.cpp). A case here that needs a shell's own conduct is
// one of a moment that no real shell can be brought to on cue, and says why.

#include "terminal_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <concepts>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace {

using namespace terminal;

constexpr std::string_view prompt = "Upisi koji broj fibonacijevog niza zelis: ";
constexpr std::string_view answer_10 = "Broj iznosi:55\r\nProgram napravio: Dorvatin\r\n";
constexpr std::string_view answer_46 = "Broj iznosi:1836311903\r\nProgram napravio: Dorvatin\r\n";
constexpr std::string_view refusal = "Greska: upisi cijeli broj od 0 do 46.\r\n";
constexpr std::string_view pause_text = "Pritisni bilo koju tipku za nastavak . . . ";
constexpr std::string_view output_free = "\x11"; // Ctrl-Q
constexpr std::string_view ctrl_z = "\x1a";

// Without a pseudo-terminal there is no terminal to test at.
class AtATerminal : public testing::Test {
  protected:
    void SetUp() override
    {
        if (!pseudo_terminals_available()) {
            GTEST_SKIP() << "no pseudo-terminal can be opened here";
        }
    }
};

using Terminal = AtATerminal;

// A table's cases go by their names, in test names and in what GoogleTest
// prints of a failing case: a struct's own name, or an enum's name_of.
template <typename Case>
concept NamedCase = std::convertible_to<decltype(Case::name), std::string_view>;

template <NamedCase Case> std::string name_of(const Case& named)
{
    return named.name;
}

template <typename Case>
concept TableCase = NamedCase<Case> || std::is_enum_v<Case>;

template <TableCase Case> void PrintTo(const Case& named, std::ostream* out)
{
    *out << name_of(named);
}

constexpr auto by_name = [](const auto& case_info) { return std::string{name_of(case_info.param)}; };

// One key ends the pause; the program exits with `code`, the terminal has
// `restored` and nothing typed is left over.
void end_pause_with_a_key(TerminalSession& session, const termios& restored, int code = 0)
{
    ASSERT_TRUE(session.still_running_after(pause_holds)) << "the pause did not wait";
    session.type("k");
    EXPECT_TRUE(exited_with(session.final_status(), code));
    EXPECT_TRUE(same_settings(session.settings(), restored));
    EXPECT_EQ(session.unread_input(), "");
}

TEST_F(Terminal, PromptWaitsOnItsOwnLineForTheAnswer)
{
    TerminalSession session{distinctive_settings()};

    EXPECT_EQ(session.screen_ending_with(prompt), prompt);
    EXPECT_TRUE(session.still_running_after(200ms));

    session.answer("10\n");
    EXPECT_EQ(session.screen_ending_with(pause_text), text({prompt, "10\r\n", answer_10, pause_text}));
}

// Where each standard stream goes instead of the terminal: a pipe that the
// test reads, or one whose reader shows what it takes on the terminal's
// screen (`| tee log`, `| cat`), one pipe for both where both go there
// (`2>&1 | tee log`).
enum class Stream : unsigned char { terminal, pipe, shown_pipe, closed };

// Another descriptor for the same end, one that no program inherits.
int duplicate(int fd)
{
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); // NOLINT(cppcoreguidelines-pro-type-vararg)
}

// A reader of the program's output, as `tee log` is: it shows what it takes
// on the terminal's screen and keeps it, the log. It writes what the pipe
// holds to the screen before it takes it off the pipe (tee(2) into a pipe of
// its own, that one written out, then the first read; from a socket, what a
// peek finds), so that whatever finds the pipe empty finds it shown. Ends
// once the program has.
class ReaderThatShows {
  public:
    ReaderThatShows(int pipe_reader, int screen)
        : screen_{duplicate(screen)}
        , copy_{pipe_pair()}
        , reading_{[this, pipe_reader] { copy_and_take(pipe_reader); }}
    {
    }
    ~ReaderThatShows()
    {
        if (reading_.joinable()) {
            reading_.join();
        }
        for (const int fd : {screen_, copy_[0], copy_[1]}) {
            ::close(fd);
        }
    }

    ReaderThatShows(const ReaderThatShows&) = delete;
    ReaderThatShows& operator=(const ReaderThatShows&) = delete;
    ReaderThatShows(ReaderThatShows&&) = delete;
    ReaderThatShows& operator=(ReaderThatShows&&) = delete;

    // Once the program has ended.
    const std::string& log()
    {
        if (reading_.joinable()) {
            reading_.join();
        }
        return log_;
    }

    // Once the program has ended: when the reader had taken the first
    // `count` bytes off the pipe, if it ever did.
    std::optional<std::chrono::steady_clock::time_point> taken_by(std::size_t count)
    {
        (void)log();
        const auto reached =
            std::ranges::find_if(taken_, [count](const Taken& taken) { return taken.log_size >= count; });
        return reached != taken_.end() ? std::optional{reached->when} : std::nullopt;
    }

  private:
    struct Taken {
        std::size_t log_size;
        std::chrono::steady_clock::time_point when;
    };

    // What the pipe holds, left on it; nothing once the program has ended.
    std::string held_on(int pipe_reader)
    {
        struct stat status = {};
        if (::fstat(pipe_reader, &status) == 0 && S_ISSOCK(status.st_mode)) {
            std::string held(std::size_t{1} << 16, '\0');
            const ssize_t count = ::recv(pipe_reader, held.data(), held.size(), MSG_PEEK);
            held.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
            return held;
        }
        const ssize_t count = ::tee(pipe_reader, copy_[1], 1 << 16, 0);
        return count > 0 ? read_from(copy_[0], static_cast<std::size_t>(count)) : std::string{};
    }

    void copy_and_take(int pipe_reader)
    {
        for (;;) {
            const std::string shown = held_on(pipe_reader);
            if (shown.empty()) {
                return; // the program has ended
            }
            const auto count = shown.size();
            const auto held = static_cast<ssize_t>(count);
            if (::write(screen_, shown.data(), shown.size()) != held) {
                return;
            }
            log_ += read_from(pipe_reader, count);
            taken_.push_back({.log_size = log_.size(), .when = std::chrono::steady_clock::now()});
        }
    }

    int screen_;
    std::array<int, 2> copy_;
    std::string log_;
    std::vector<Taken> taken_;
    std::thread reading_;
};

// Where the person sends the program's streams; the pause text goes to the
// terminal only, by whichever way still leads there. Each case is named
// by the person's command line.
struct PauseTextWay {
    const char* name;
    Stream output = Stream::terminal;
    Stream errors = Stream::terminal;
    Pipe::Kind pipe = Pipe::Kind::pipe;  // the output's
    bool input_read_only = false;        // `< /dev/tty`
    bool no_descriptor_to_spare = false; // its limit lowered to 3 once it runs
    bool terminal_unnamed = false;       // a terminal it may not open by name
    std::string_view typed = "10\n";
    std::string screen;           // all that the terminal shows once the pause text is due
    const char* output_text = ""; // what the output's pipe gets after the prompt; a shown pipe, all
    int code = 0;
    bool pause_waits = true;
};

constexpr const char* answer_10_piped = "Broj iznosi:55\nProgram napravio: Dorvatin\n";

class PauseTextWays : public AtATerminal, public testing::WithParamInterface<PauseTextWay> {};

// The pause text waits this long at most for a reader that shows the
// answer on the terminal's screen to have taken it off the pipe.
constexpr auto reader_waited_for = 300ms;
// Taken this soon after the answer was typed, the answer was taken well
// within the wait, which began later, and before the program last looked.
constexpr auto taken_within_the_wait = 250ms;

// Where the reader took the answer within the wait, the pause text comes
// after the answer on the screen; a reader kept from the processor for
// longer (a loaded machine) may see it come first, but then no earlier
// than the wait's end.
void expect_text_after_what_the_reader_showed(const std::string& screen, const std::string& expected,
                                              std::chrono::steady_clock::duration text_seen_after,
                                              std::optional<std::chrono::steady_clock::time_point> taken_at,
                                              std::chrono::steady_clock::time_point typed_at)
{
    if (!taken_at) {
        ADD_FAILURE() << "the reader never took the whole answer";
        return;
    }
    if (*taken_at - typed_at < taken_within_the_wait || screen == expected) {
        EXPECT_EQ(screen, expected);
        return;
    }
    EXPECT_THAT(screen, testing::EndsWith(pause_text));
    EXPECT_GE(text_seen_after, reader_waited_for) << "the pause text did not wait for the reader";
}

TEST_P(PauseTextWays, LeadToTheTerminalOnly)
{
    const PauseTextWay& way = GetParam();
    if (way.no_descriptor_to_spare && FIBONACCI_SANITIZED) {
        // Their runtime opens descriptors of its own to look at memory, and
        // with none to spare reports faults that are not the program's.
        GTEST_SKIP() << "the sanitizers need descriptors to spare";
    }
    if (way.no_descriptor_to_spare && !descriptor_limits_of_others()) {
        GTEST_SKIP() << "no way here to lower the program's descriptor limit while it runs";
    }
    if (way.terminal_unnamed && !terminal_names_hideable()) {
        GTEST_SKIP()
            << "no mount namespace that hides the terminals' names here: it needs root, and / a mount point";
    }
    Pipe output{way.pipe};
    Pipe errors;
    const auto piped = [](Stream stream) { return stream == Stream::pipe || stream == Stream::shown_pipe; };
    const int output_fd = piped(way.output) ? output.writer_for_the_program() : -1;
    const bool errors_with_output = way.output == Stream::shown_pipe && way.errors == Stream::shown_pipe;
    int error_fd = -1;
    if (errors_with_output) {
        error_fd = duplicate(output_fd);
    } else if (piped(way.errors)) {
        error_fd = errors.writer_for_the_program();
    }
    std::optional<ReaderThatShows> reader;
    const termios before = distinctive_settings();
    TerminalSession session{before, Start{.output_fd = output_fd,
                                          .error_fd = error_fd,
                                          .input_read_only = way.input_read_only,
                                          .error_closed = way.errors == Stream::closed,
                                          .terminal_unnamed = way.terminal_unnamed}};
    if (way.output == Stream::shown_pipe || way.errors == Stream::shown_pipe) {
        reader.emplace(way.output == Stream::shown_pipe ? output.reader() : errors.reader(),
                       session.terminal());
    }
    if (way.output == Stream::pipe) {
        ASSERT_EQ(output.read(prompt.size()), prompt);
    } else {
        session.screen_ending_with(prompt);
    }
    if (way.no_descriptor_to_spare) {
        session.limit_descriptors(3);
    }

    const auto typed_at = std::chrono::steady_clock::now();
    session.type(way.typed);
    if (way.pause_waits) {
        const std::string screen = session.screen_ending_with(pause_text);
        const auto text_seen_after = std::chrono::steady_clock::now() - typed_at;
        if (way.output == Stream::pipe) {
            EXPECT_EQ(output.read(std::strlen(way.output_text)), way.output_text)
                << "not there while the pause waits";
        }
        end_pause_with_a_key(session, before, way.code);
        if (reader) {
            EXPECT_EQ(reader->log(), way.output_text);
            expect_text_after_what_the_reader_showed(screen, way.screen, text_seen_after,
                                                     reader->taken_by(std::strlen(way.output_text)),
                                                     typed_at);
        } else {
            EXPECT_EQ(screen, way.screen);
        }
    } else {
        // Nobody can be told to press a key: the pause does not wait for one.
        EXPECT_TRUE(exited_with(session.status(), way.code))
            << "it waited for a key that nobody was asked for";
        EXPECT_EQ(session.screen_so_far(), way.screen);
        EXPECT_TRUE(same_settings(session.settings(), before));
        EXPECT_EQ(session.unread_input(), "");
        if (way.output == Stream::pipe) {
            EXPECT_EQ(output.read(std::strlen(way.output_text)), way.output_text);
        }
    }
    if (way.output == Stream::pipe) {
        EXPECT_EQ(output.read(), "");
    }
    if (way.errors == Stream::pipe) {
        EXPECT_EQ(errors.read(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Terminal, PauseTextWays,
                         testing::Values(
                             // `fibonacci | tee log`: the answer is in the pipe while the pause
                             // waits, and the pause text is not.
                             PauseTextWay{.name = "fibonacci_into_a_pipe",
                                          .output = Stream::pipe,
                                          .screen = text({"10\r\n", pause_text}),
                                          .output_text = answer_10_piped},
                             // ... with no descriptor to spare for the terminal opened again.
                             PauseTextWay{.name = "fibonacci_into_a_pipe_with_no_descriptor_to_spare",
                                          .output = Stream::pipe,
                                          .no_descriptor_to_spare = true,
                                          .screen = text({"10\r\n", pause_text}),
                                          .output_text = answer_10_piped},
                             // `fibonacci < /dev/tty`: a terminal opened for reading only. With
                             // no descriptor to spare, the text can only go through standard
                             // error.
                             PauseTextWay{.name = "fibonacci_from_dev_tty_with_no_descriptor_to_spare",
                                          .input_read_only = true,
                                          .no_descriptor_to_spare = true,
                                          .screen = text({prompt, "10\r\n", answer_10, pause_text})},
                             // `fibonacci < /dev/tty > out.txt 2> err.txt`
                             PauseTextWay{.name = "fibonacci_from_dev_tty_into_files",
                                          .output = Stream::pipe,
                                          .errors = Stream::pipe,
                                          .input_read_only = true,
                                          .screen = text({"10\r\n", pause_text}),
                                          .output_text = answer_10_piped},
                             // `fibonacci < /dev/tty > out.txt 2>&-`: the refusal, meant for a
                             // standard error that was closed, goes nowhere; none of the
                             // terminal's descriptors that the program opens takes its place.
                             PauseTextWay{.name = "fibonacci_from_dev_tty_into_a_file_2_closed",
                                          .output = Stream::pipe,
                                          .errors = Stream::closed,
                                          .input_read_only = true,
                                          .typed = "77\n",
                                          .screen = text({"77\r\n", pause_text}),
                                          .code = 1},
                             // `runuser -u nobody -- fibonacci < $(tty) > out.txt 2> err.txt`,
                             // where the program may not open its terminal by name, or a chroot
                             // without /dev: the pause text can be shown nowhere. While it
                             // computes the terminal is held as ever, and it is as it was once
                             // the program has ended.
                             PauseTextWay{.name = "runuser_nobody_fibonacci_from_its_tty_into_files",
                                          .output = Stream::pipe,
                                          .errors = Stream::pipe,
                                          .input_read_only = true,
                                          .terminal_unnamed = true,
                                          .typed = "4\n",
                                          .screen = "4\r\n",
                                          .output_text = "Broj iznosi:3\nProgram napravio: Dorvatin\n",
                                          .pause_waits = false},
                             // `fibonacci | tee log`: the pause text comes after what `tee`
                             // shows, and the log holds the dialogue's output alone.
                             PauseTextWay{.name = "fibonacci_through_tee",
                                          .output = Stream::shown_pipe,
                                          .screen = text({prompt, "10\r\n", answer_10, pause_text}),
                                          .output_text = "Upisi koji broj fibonacijevog niza zelis: "
                                                         "Broj iznosi:55\nProgram napravio: Dorvatin\n"},
                             // `fibonacci | tee log` under ksh93, whose pipelines are pairs of
                             // connected sockets.
                             PauseTextWay{.name = "fibonacci_through_tee_by_a_socket_pair",
                                          .output = Stream::shown_pipe,
                                          .pipe = Pipe::Kind::socket_pair,
                                          .screen = text({prompt, "10\r\n", answer_10, pause_text}),
                                          .output_text = "Upisi koji broj fibonacijevog niza zelis: "
                                                         "Broj iznosi:55\nProgram napravio: Dorvatin\n"},
                             // `fibonacci 2>&1 | tee log`
                             PauseTextWay{.name = "fibonacci_2_to_1_through_tee",
                                          .output = Stream::shown_pipe,
                                          .errors = Stream::shown_pipe,
                                          .typed = "abc\n",
                                          .screen = text({prompt, "abc\r\n", refusal, pause_text}),
                                          .output_text = "Upisi koji broj fibonacijevog niza zelis: "
                                                         "Greska: upisi cijeli broj od 0 do 46.\n",
                                          .code = 1},
                             // `fibonacci 2>&1 >/dev/tty | tee log`: standard error alone.
                             PauseTextWay{.name = "fibonacci_errors_alone_through_tee",
                                          .errors = Stream::shown_pipe,
                                          .typed = "abc\n",
                                          .screen = text({prompt, "abc\r\n", refusal, pause_text}),
                                          .output_text = "Greska: upisi cijeli broj od 0 do 46.\n",
                                          .code = 1}),
                         by_name);

TEST_F(Terminal, RefusalWaitsForAKeyAndEndsInFailure)
{
    const termios before = distinctive_settings();
    TerminalSession session{before};

    session.answer("abc\n");
    EXPECT_EQ(session.screen_ending_with(pause_text), text({prompt, "abc\r\n", refusal, pause_text}));
    end_pause_with_a_key(session, before, 1);
}

// Back at the pause, after a stop or a continue that found it there, its
// text is shown again on a line of its own.
void expect_pause_text_shown_again(TerminalSession& session)
{
    const std::string shown_again = text({pause_text, "\r\n", pause_text});
    EXPECT_THAT(session.screen_ending_with(shown_again), testing::EndsWith(shown_again));
}

enum class Moment { computing, pausing };

struct Ending {
    const char* name;
    Moment moment;
    const char* keys;    // typed, if any
    int signal_number;   // sent, if any
    int expected_signal; // what ends the program; 0 for a normal exit
    Sending sending = Sending::kill;
};

// Brings the program to the given moment: computing F(46), the largest and
// slowest, so that what is typed once it has begun (once the terminal is
// quiet) arrives while it computes; or at the pause after F(10), with keys
// typed ahead that must not answer it.
void bring_to(TerminalSession& session, Moment moment)
{
    if (moment == Moment::computing) {
        session.answer("46\n");
        ASSERT_TRUE(session.turns_quiet());
        session.crowd_the_processor();
        return;
    }
    session.answer("10\nqwe\n");
    EXPECT_THAT(session.screen_ending_with(pause_text), testing::EndsWith(text({answer_10, pause_text})));
    ASSERT_TRUE(session.still_running_after(pause_holds)) << "the pause did not wait";
}

class Endings : public AtATerminal, public testing::WithParamInterface<Ending> {};

TEST_P(Endings, LeaveTheTerminalAsItWasWithNothingUnread)
{
    const Ending ending = GetParam();
    const termios before = distinctive_settings();
    TerminalSession session{before};
    bring_to(session, ending.moment);

    if (ending.keys != nullptr) {
        session.type(ending.keys);
    }
    if (ending.signal_number != 0) {
        session.send(ending.signal_number, ending.sending);
    }
    const std::optional<int> status = session.status();

    if (ending.moment == Moment::computing) {
        ASSERT_TRUE(session.computing_at("the ending came"));
    }
    if (ending.expected_signal == 0) {
        EXPECT_TRUE(exited_with(status, 0));
        EXPECT_THAT(session.screen_ending_with("\r\n"), testing::EndsWith(text({pause_text, "\r\n"})));
    } else {
        EXPECT_TRUE(ended_by(status, ending.expected_signal));
    }
    EXPECT_TRUE(same_settings(session.settings(), before));
    EXPECT_EQ(session.unread_input(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, Endings,
    testing::Values(Ending{"key", Moment::pausing, "k", 0, 0}, Ending{"enter", Moment::pausing, "\r", 0, 0},
                    Ending{"arrow_key", Moment::pausing, "\x1b[A", 0, 0},
                    Ending{"function_key", Moment::pausing, "\x1b[15~", 0, 0},
                    Ending{"utf8_letter", Moment::pausing, "\xc4\x8d", 0, 0},
                    Ending{"alt_letter", Moment::pausing, "\x1bx", 0, 0},
                    Ending{"linux_console_f1", Moment::pausing, "\x1b[[A", 0, 0},
                    Ending{"rxvt_shift_insert", Moment::pausing, "\x1b[2$", 0, 0},
                    Ending{"rxvt_shift_page_down", Moment::pausing, "\x1b[6$", 0, 0},
                    Ending{"fast_typing", Moment::pausing, "kjl\x1b[Bm", 0, 0},
                    Ending{"held_key", Moment::pausing, "kkkkkkkk", 0, 0},
                    Ending{"sigterm_pausing", Moment::pausing, nullptr, SIGTERM, SIGTERM},
                    Ending{"sighup_pausing", Moment::pausing, nullptr, SIGHUP, SIGHUP},
                    Ending{"sigpipe_pausing", Moment::pausing, nullptr, SIGPIPE, SIGPIPE},
                    Ending{"sigalrm_pausing", Moment::pausing, nullptr, SIGALRM, SIGALRM},
                    Ending{"sigusr1_pausing", Moment::pausing, nullptr, SIGUSR1, SIGUSR1},
                    Ending{"sigusr2_pausing", Moment::pausing, nullptr, SIGUSR2, SIGUSR2},
                    Ending{"sigxcpu_pausing", Moment::pausing, nullptr, SIGXCPU, SIGXCPU},
                    Ending{"sigxfsz_pausing", Moment::pausing, nullptr, SIGXFSZ, SIGXFSZ},
                    Ending{"sigvtalrm_pausing", Moment::pausing, nullptr, SIGVTALRM, SIGVTALRM},
                    Ending{"sigprof_pausing", Moment::pausing, nullptr, SIGPROF, SIGPROF},
                    Ending{"sigterm_computing", Moment::computing, nullptr, SIGTERM, SIGTERM},
                    Ending{"sighup_computing", Moment::computing, nullptr, SIGHUP, SIGHUP},
                    // Every signal that ends a program by default, the real-time ones too.
                    Ending{"sigrtmin_pausing", Moment::pausing, nullptr, SIGRTMIN, SIGRTMIN},
                    Ending{"sigrtmin_computing", Moment::computing, nullptr, SIGRTMIN, SIGRTMIN},
                    Ending{"sigrtmin_1_pausing", Moment::pausing, nullptr, SIGRTMIN + 1, SIGRTMIN + 1},
                    Ending{"sigrtmin_1_computing", Moment::computing, nullptr, SIGRTMIN + 1, SIGRTMIN + 1},
                    Ending{"sigrtmax_pausing", Moment::pausing, nullptr, SIGRTMAX, SIGRTMAX},
                    Ending{"sigrtmax_computing", Moment::computing, nullptr, SIGRTMAX, SIGRTMAX},
                    Ending{"sigpwr_pausing", Moment::pausing, nullptr, SIGPWR, SIGPWR},
                    Ending{"sigpwr_computing", Moment::computing, nullptr, SIGPWR, SIGPWR},
                    Ending{"sigio_pausing", Moment::pausing, nullptr, SIGIO, SIGIO},
                    Ending{"sigio_computing", Moment::computing, nullptr, SIGIO, SIGIO},
                    Ending{"sigstkflt_pausing", Moment::pausing, nullptr, SIGSTKFLT, SIGSTKFLT},
                    Ending{"sigstkflt_computing", Moment::computing, nullptr, SIGSTKFLT, SIGSTKFLT},
                    Ending{"sigsys_pausing", Moment::pausing, nullptr, SIGSYS, SIGSYS},
                    Ending{"sigsys_computing", Moment::computing, nullptr, SIGSYS, SIGSYS},
                    Ending{"sigtrap_pausing", Moment::pausing, nullptr, SIGTRAP, SIGTRAP},
                    Ending{"sigtrap_computing", Moment::computing, nullptr, SIGTRAP, SIGTRAP},
                    // A timer's signal is no tick of the program's own, however it
                    // is sent: the main flow looks at the terminal by its own wait.
                    Ending{"sigvtalrm_computing", Moment::computing, nullptr, SIGVTALRM, SIGVTALRM},
                    Ending{"sigvtalrm_queued_computing", Moment::computing, nullptr, SIGVTALRM, SIGVTALRM,
                           Sending::queued},
                    Ending{"sigvtalrm_to_thread_computing", Moment::computing, nullptr, SIGVTALRM, SIGVTALRM,
                           Sending::to_thread}),
    by_name);

struct IgnoredSignal {
    const char* name;
    int signal_number;
    Moment moment;
    const char* key = nullptr; // that raises it, typed rather than the signal sent
    Between between = Between::nothing;
};

class StartedIgnored : public AtATerminal, public testing::WithParamInterface<IgnoredSignal> {};

// `nohup fibonacci`, or a parent that ignores a timer's signal: sent, it
// does nothing, also while the program computes. At a terminal without jobs,
// the interrupt key of a program started with SIGINT ignored (`setsid -w
// fibonacci &` in a script) counts for nothing while it computes, as any
// other key then.
TEST_P(StartedIgnored, SignalStaysIgnored)
{
    const IgnoredSignal ignored = GetParam();
    TerminalSession session{distinctive_settings(),
                            Start{.ignored_signal = ignored.signal_number, .between = ignored.between}};
    bring_to(session, ignored.moment);

    if (ignored.key != nullptr) {
        session.type(ignored.key);
    } else {
        session.send(ignored.signal_number);
    }
    if (ignored.moment == Moment::computing) {
        ASSERT_TRUE(session.computing_at("the signal came"));
    }
    ASSERT_TRUE(session.still_running_after(pause_holds)) << "an ignored signal ended the program";
    if (ignored.moment == Moment::computing) {
        EXPECT_THAT(session.screen_ending_with(pause_text), testing::EndsWith(text({answer_46, pause_text})));
    }
    end_pause_with_a_key(session, distinctive_settings());
}

INSTANTIATE_TEST_SUITE_P(Terminal, StartedIgnored,
                         testing::Values(IgnoredSignal{"sighup_pausing", SIGHUP, Moment::pausing},
                                         IgnoredSignal{"sigvtalrm_pausing", SIGVTALRM, Moment::pausing},
                                         IgnoredSignal{"sigvtalrm_computing", SIGVTALRM, Moment::computing},
                                         IgnoredSignal{.name = "ctrl_c_computing_without_jobs",
                                                       .signal_number = SIGINT,
                                                       .moment = Moment::computing,
                                                       .key = "\x03",
                                                       .between = Between::own_session}),
                         by_name);

struct BackgroundRun {
    const char* name;
    Moment moment;
    bool continued_on_return; // dash's `fg` always continues; bash's not a job that runs
};

class InTheBackground : public AtATerminal, public testing::WithParamInterface<BackgroundRun> {};

// Ctrl-Z, `bg`, some typing at the shell, then `fg`.
TEST_P(InTheBackground, LeavesTheShellsTerminalAloneUntilBroughtBack)
{
    const BackgroundRun run = GetParam();
    const termios before = distinctive_settings();
    TerminalSession session{before};
    bring_to(session, run.moment);

    session.type(ctrl_z);
    ASSERT_TRUE(stopped_by(session.status(), SIGTSTP)) << "the program did not stop";
    session.background();
    session.type("abc");
    std::this_thread::sleep_for(pause_holds);
    if (run.moment == Moment::computing) {
        ASSERT_TRUE(session.computing_at("the shell's typing in the background"));
    }
    EXPECT_TRUE(same_settings(session.settings(), before)) << "taken from the background";
    if (run.moment == Moment::pausing) {
        // It needs the terminal, and waits for it as a background job does.
        EXPECT_TRUE(stopped_by(session.status(), SIGTTOU));
    }

    if (run.continued_on_return) {
        session.foreground();
    } else {
        session.foreground_without_continue();
    }
    // What was typed for the shell stays on the screen, and answers nothing.
    const std::string shown = text({run.moment == Moment::computing ? answer_46 : "abc", pause_text});
    EXPECT_THAT(session.screen_ending_with(shown), testing::EndsWith(shown));
    EXPECT_TRUE(session.turns_quiet());
    end_pause_with_a_key(session, before);
}

// Played: no real shell's `fg` can be timed to find the job still computing, where bash sends no continue.
INSTANTIATE_TEST_SUITE_P(Terminal, InTheBackground,
                         testing::Values(BackgroundRun{"computing_fg_without_sigcont", Moment::computing,
                                                       false}),
                         by_name);

struct SplitKey {
    const char* name;
    const char* first;
    std::chrono::milliseconds gap;
    const char* rest; // typed after the gap, if any
};

class KeysInPieces : public AtATerminal, public testing::WithParamInterface<SplitKey> {};

// Over ssh or a slow serial line a key's bytes can arrive apart.
TEST_P(KeysInPieces, EndThePauseOnceWithNothingLeftOver)
{
    const SplitKey key = GetParam();
    const termios before = distinctive_settings();
    TerminalSession session{before};
    bring_to(session, Moment::pausing);

    session.type(key.first);
    std::this_thread::sleep_for(key.gap);
    if (key.rest != nullptr) {
        session.type(key.rest);
    }
    EXPECT_TRUE(exited_with(session.final_status(), 0));
    EXPECT_THAT(session.screen_ending_with("\r\n"), testing::EndsWith(text({pause_text, "\r\n"})));
    EXPECT_TRUE(same_settings(session.settings(), before));
    EXPECT_EQ(session.unread_input(), "");
}

INSTANTIATE_TEST_SUITE_P(Terminal, KeysInPieces,
                         testing::Values(SplitKey{"arrow_after_20ms", "\x1b", 20ms, "[A"},
                                         SplitKey{"arrow_after_200ms", "\x1b", 200ms, "[A"},
                                         SplitKey{"arrow_final_after_200ms", "\x1b[", 200ms, "A"},
                                         SplitKey{"function_key_after_200ms", "\x1b[1", 200ms, "5~"},
                                         SplitKey{"utf8_letter_after_200ms", "\xc4", 200ms, "\x8d"},
                                         SplitKey{"rxvt_key_after_200ms", "\x1b[2", 200ms, "$"},
                                         SplitKey{"lone_escape", "\x1b", 0ms, nullptr}),
                         by_name);

class HungUpInAKey : public AtATerminal, public testing::WithParamInterface<SplitKey> {};

// The window closed while the rest of a key is awaited: the program ends as
// at any other moment of the pause, and does not wait on a terminal that is
// gone.
TEST_P(HungUpInAKey, EndsThePause)
{
    const SplitKey key = GetParam();
    TerminalSession session{distinctive_settings()};
    bring_to(session, Moment::pausing);

    session.type(key.first);
    std::this_thread::sleep_for(key.gap); // the program has read the first bytes
    session.close_terminal();
    const std::optional<int> status = session.status();
    EXPECT_TRUE(exited_with(status, 0) || ended_by(status, SIGHUP)) << "it outlived its terminal";
}

INSTANTIATE_TEST_SUITE_P(Terminal, HungUpInAKey,
                         testing::Values(SplitKey{"after_escape", "\x1b", 200ms, nullptr},
                                         SplitKey{"after_escape_bracket", "\x1b[", 200ms, nullptr},
                                         SplitKey{"after_utf8_lead_byte", "\xc4", 200ms, nullptr}),
                         by_name);

// Ctrl-S holds the terminal's output, and SIGTERM comes in the instant
// before the program writes its answer: it ends at once, the terminal given
// back, rather than once Ctrl-Q lets the write through.
// Played: the slowed library holds the program in the instant before its write, where no real shell can time
// a signal.
TEST_F(Terminal, EndingSignalJustBeforeAHeldWriteEndsItAtOnce)
{
    const termios before = distinctive_settings();
    TerminalSession session{before, Start{.slowed = Slowing::looks_before_writes_only}};
    session.screen_ending_with(prompt);
    session.hold_output();
    session.forget_slowed_calls();
    session.type("10\n");
    ASSERT_TRUE(session.slowed_call_began()); // the last step before the answer's write

    session.send(SIGTERM);
    EXPECT_TRUE(ended_by(session.status(), SIGTERM)) << "the signal waited for the write";
    EXPECT_TRUE(same_settings(session.settings(), before));
}

enum class Interruption { continued, stopped };

struct AnswerWrite {
    const char* name;
    Interruption interruption;
};

class WritingTheAnswer : public AtATerminal, public testing::WithParamInterface<AnswerWrite> {};

// The answer's write is held up by Ctrl-S, and a stop or a resume comes
// meanwhile: the answer still arrives once the way is free.
TEST_P(WritingTheAnswer, SurvivesAStopAndAResume)
{
    const Interruption interruption = GetParam().interruption;
    const termios before = distinctive_settings();
    TerminalSession session{before};
    session.screen_ending_with(prompt);
    session.hold_output();
    session.type("10\n");
    ASSERT_TRUE(session.turns_quiet());
    std::this_thread::sleep_for(pause_holds); // the answer is being written, and held
    if (interruption == Interruption::continued) {
        session.send(SIGCONT);
    } else {
        session.type(ctrl_z);
        ASSERT_TRUE(stopped_by(session.status(), SIGTSTP));
    }
    session.type(output_free);
    // `fg` only after a stop: a continue that finds the program at the
    // pause shows its text again.
    if (interruption != Interruption::continued) {
        session.foreground();
    }

    EXPECT_THAT(session.screen_ending_with(pause_text), testing::EndsWith(text({answer_10, pause_text})));
    end_pause_with_a_key(session, before);
}

// Played: a real shell cannot see the answer's write held up, the moment the stop and the continue are for.
INSTANTIATE_TEST_SUITE_P(Terminal, WritingTheAnswer,
                         testing::Values(AnswerWrite{"sigcont_while_held", Interruption::continued},
                                         AnswerWrite{"ctrl_z_while_held", Interruption::stopped}),
                         by_name);

// `fibonacci | head -c 10`: the reader is gone when the answer comes.
TEST_F(Terminal, ReaderGoneEndsTheProgramBySigpipeWithTheTerminalBack)
{
    Pipe output;
    const termios before = distinctive_settings();
    TerminalSession session{before, Start{.output_fd = output.writer_for_the_program()}};
    ASSERT_EQ(output.read(prompt.size()), prompt);
    output.close_reader();

    session.type("10\n");
    EXPECT_TRUE(ended_by(session.final_status(), SIGPIPE));
    EXPECT_TRUE(same_settings(session.settings(), before));
}

TEST_F(Terminal, ReaderGoneWithSigpipeIgnoredIsAFailedWrite)
{
    Pipe output;
    const termios before = distinctive_settings();
    TerminalSession session{before,
                            Start{.output_fd = output.writer_for_the_program(), .ignored_signal = SIGPIPE}};
    ASSERT_EQ(output.read(prompt.size()), prompt);
    output.close_reader();

    session.type("10\n");
    EXPECT_THAT(session.screen_ending_with(pause_text),
                testing::EndsWith(text({"Greska: ispis nije uspio.\r\n", pause_text})));
    end_pause_with_a_key(session, before, 1);
}

enum class HeldOutput { at_the_pause, before_the_pause_text };

const char* name_of(HeldOutput held)
{
    return held == HeldOutput::at_the_pause ? "at_the_pause" : "before_the_pause_text";
}

class OutputHeld : public AtATerminal, public testing::WithParamInterface<HeldOutput> {};

// Ctrl-S, then a kill: the program ends at once, not at Ctrl-Q.
TEST_P(OutputHeld, KeepsNoEndingSignalWaiting)
{
    const termios before = distinctive_settings();
    Pipe output;
    const bool before_the_pause_text = GetParam() == HeldOutput::before_the_pause_text;
    // Before the pause text, with the answer going elsewhere, so that the
    // pause text is what is held.
    TerminalSession session{before,
                            Start{.output_fd = before_the_pause_text ? output.writer_for_the_program() : -1}};
    if (before_the_pause_text) {
        ASSERT_EQ(output.read(prompt.size()), prompt);
        session.hold_output();
        session.type("10\n");
        ASSERT_EQ(output.read(std::strlen(answer_10_piped)), answer_10_piped);
        std::this_thread::sleep_for(pause_holds); // the pause text is being written, and held
    } else {
        bring_to(session, Moment::pausing);
        session.hold_output();
    }

    session.send(SIGTERM);
    EXPECT_TRUE(ended_by(session.final_status(), SIGTERM));
    EXPECT_TRUE(same_settings(session.settings(), before));
}

INSTANTIATE_TEST_SUITE_P(Terminal, OutputHeld,
                         testing::Values(HeldOutput::at_the_pause, HeldOutput::before_the_pause_text),
                         by_name);

// Stopped by Ctrl-Z, or by a SIGSTOP the program cannot see, also where
// its parent blocked SIGCONT, so that no continue tells it of `fg` and it
// looks for itself.
struct StopAtThePause {
    const char* name;
    int stop;
    Start start;
};

class StoppedAtThePause : public AtATerminal, public testing::WithParamInterface<StopAtThePause> {};

// Meanwhile the shell puts its own settings back and the person changes
// one (`stty -ixon`). Back in the foreground the program takes the terminal
// as it is now, and gives that back at the end.
TEST_P(StoppedAtThePause, TakesTheTerminalAsTheShellLeftIt)
{
    const int stop = GetParam().stop;
    const termios before = distinctive_settings();
    TerminalSession session{before, GetParam().start};
    bring_to(session, Moment::pausing);

    if (stop == SIGTSTP) {
        session.type(ctrl_z);
    } else {
        session.send(stop);
    }
    ASSERT_TRUE(stopped_by(session.status(), stop)) << "the program did not stop";
    termios changed = before;
    changed.c_iflag &= ~static_cast<tcflag_t>(IXON);
    session.set_settings(changed);
    session.foreground();

    EXPECT_TRUE(session.turns_quiet());
    expect_pause_text_shown_again(session);
    end_pause_with_a_key(session, changed);
}

// Played: no real shell starts its job with SIGCONT blocked.
INSTANTIATE_TEST_SUITE_P(Terminal, StoppedAtThePause,
                         testing::Values(StopAtThePause{"sigstop_with_continues_blocked", SIGSTOP,
                                                        Start{.blocked_signal = SIGCONT}}),
                         by_name);

// A supervisor that stops the program and at once continues it: the
// continue comes while the program is still giving the terminal back, or
// as it stops itself, once the terminal is back (the system discards a
// continue that is still pending when a stop is sent); at the pause, and
// while it computes, where the stop's handler stops the program.
struct ContinueMoment {
    const char* name;
    Slowing slowed; // lingers at the moment
    Moment moment = Moment::pausing;
};

class ContinueRightAfterAStop : public AtATerminal, public testing::WithParamInterface<ContinueMoment> {};

TEST_P(ContinueRightAfterAStop, LeavesTheProgramRunning)
{
    const termios before = distinctive_settings();
    const ContinueMoment moment = GetParam();
    TerminalSession session{before, Start{.slowed = moment.slowed}};
    bring_to(session, moment.moment);

    session.forget_slowed_calls();
    session.send(SIGTSTP);
    ASSERT_TRUE(session.slowed_call_began()); // at the moment
    session.send(SIGCONT);
    ASSERT_TRUE(session.still_running_after(1s)) << "stopped although the continue came last";

    // Once the terminal is taken again; a key before would be for nobody.
    if (moment.moment == Moment::computing) {
        ASSERT_TRUE(session.computing_at("the continue came"));
        EXPECT_THAT(session.screen_ending_with(pause_text), testing::EndsWith(text({answer_46, pause_text})));
    } else {
        expect_pause_text_shown_again(session);
    }
    end_pause_with_a_key(session, before);
}

// Played: the slowed library holds the program at the moment the continue must hit, as no real shell can.
INSTANTIATE_TEST_SUITE_P(Terminal, ContinueRightAfterAStop,
                         testing::Values(ContinueMoment{"giving_the_terminal_back",
                                                        Slowing::settings_and_waits},
                                         ContinueMoment{"stopping_itself", Slowing::stops_only},
                                         ContinueMoment{"stopping_itself_while_computing",
                                                        Slowing::stops_only, Moment::computing}),
                         by_name);

// A second Ctrl-Z while the program takes the terminal back after `fg`.
// Played: the slowed library holds the program inside its taking back, where no real shell can time a stop.
TEST_F(Terminal, StopWhileTakingTheTerminalBackWaitsItsTurn)
{
    const termios before = distinctive_settings();
    TerminalSession session{before, Start{.slowed = Slowing::settings_and_waits}};
    bring_to(session, Moment::pausing);
    session.type(ctrl_z);
    ASSERT_TRUE(stopped_by(session.status(), SIGTSTP));

    session.forget_slowed_calls();
    session.foreground();
    ASSERT_TRUE(session.slowed_call_began()); // inside the slowed taking back
    session.send(SIGTSTP);
    ASSERT_TRUE(stopped_by(session.status(), SIGTSTP)) << "the second stop did not stop the program";
    EXPECT_TRUE(same_settings(session.settings(), before)) << "stopped with the terminal still quiet";

    session.foreground();
    EXPECT_TRUE(session.turns_quiet());
    expect_pause_text_shown_again(session);
    end_pause_with_a_key(session, before);
}

// A key, and a Ctrl-Z that comes while the program is about to read it:
// the key still counts, and nothing is left waiting for another one.
// Played: the slowed library holds the key unread, where no real shell can time a stop.
TEST_F(Terminal, StopBeforeTheKeyIsReadLosesNoKey)
{
    const termios before = distinctive_settings();
    TerminalSession session{before, Start{.slowed = Slowing::settings_and_waits}};
    bring_to(session, Moment::pausing);

    session.forget_slowed_calls();
    session.type("k");
    ASSERT_TRUE(session.slowed_call_began()); // the wait has seen the key, the read is still to come
    session.send(SIGTSTP);
    // Ended by the key, or stopped once the pause is over and then ended.
    std::optional<int> ending = session.status();
    if (stopped_by(ending, SIGTSTP)) {
        session.foreground();
        ending = session.final_status();
    }
    EXPECT_TRUE(exited_with(ending, 0)) << "the key was lost";
    EXPECT_TRUE(same_settings(session.settings(), before));
    EXPECT_EQ(session.unread_input(), "");
}

// `unshare --pid --fork fibonacci`: the program as the first process of a
// PID namespace of its own, which only root may make.
class AsFirstProcessOfANamespace : public AtATerminal {
  protected:
    void SetUp() override
    {
        AtATerminal::SetUp();
        if (!IsSkipped() && !pid_namespaces_allowed()) {
            GTEST_SKIP() << "no PID namespace to be had here: it needs root";
        }
    }

    // Behind a parent that stops at Ctrl-Z, as `unshare` does, at a shell
    // that puts its line editor's settings on at a stop and the job's from
    // its start back at `fg`.
    static Start behind_unshare()
    {
        return Start{.shell = Shell::restores_its_own, .between = Between::pid_namespace_stopping};
    }
};

// `unshare --pid --fork fibonacci`, or a container's entry point: signals
// at their default action do not end the first process of a PID namespace,
// and the pause goes on as if they had not come.
// Played: its parent lets the job's signals go by, as a container's runtime does and `unshare` does not.
TEST_F(AsFirstProcessOfANamespace, SignalsChangeNothing)
{
    const termios before = distinctive_settings();
    TerminalSession session{before, Start{.between = Between::pid_namespace}};
    bring_to(session, Moment::pausing);

    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        session.send(signal_number);
    }
    ASSERT_TRUE(session.still_running_after(pause_holds)) << "a signal ended the program";
    EXPECT_EQ(session.settings().c_lflag & ECHO, 0U) << "the terminal was given back";
    end_pause_with_a_key(session, before);
    EXPECT_THAT(session.screen_ending_with("\r\n"), testing::EndsWith(text({answer_10, pause_text, "\r\n"})));
}

// The terminal's settings changed under the program while it holds them at
// the pause, by someone other than a shell it stopped for (`stty -F` from
// another terminal, another copy of the program at the same terminal).
struct ChangeUnderThePause {
    const char* name;
    void (*change)(termios&);
    // What the terminal holds at the end: the change kept, and the
    // program's own fields given back only where they still hold its
    // quiet values.
    bool own_fields_given_back;
};

class ChangedUnderThePause : public AtATerminal, public testing::WithParamInterface<ChangeUnderThePause> {};

TEST_P(ChangedUnderThePause, GivesBackOnlyItsOwnFieldsWhereTheyAreStillItsOwn)
{
    const ChangeUnderThePause& change = GetParam();
    const termios before = distinctive_settings();
    TerminalSession session{before};
    bring_to(session, Moment::pausing);
    ASSERT_TRUE(session.turns_quiet());

    termios changed = session.settings();
    change.change(changed);
    session.set_settings(changed);
    termios expected = changed;
    if (change.own_fields_given_back) {
        expected = before;
        change.change(expected);
    }
    end_pause_with_a_key(session, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, ChangedUnderThePause,
    testing::Values(
        // A field the program never changes: kept, and the program's own go
        // back to the shell's values.
        ChangeUnderThePause{
            .name = "flow_control_off",
            .change = [](termios& settings) { settings.c_iflag &= ~static_cast<tcflag_t>(IXON); },
            .own_fields_given_back = true},
        // One of the program's own: whoever set it has the terminal now,
        // and what they set stays.
        ChangeUnderThePause{
            .name = "echo_on",
            .change = [](termios& settings) { settings.c_lflag |= static_cast<tcflag_t>(ECHO); },
            .own_fields_given_back = false}),
    by_name);

// Under a shell that starts jobs with SIGTTOU ignored: Ctrl-Z, `bg`, and
// the window closed. The program waits in the background while its terminal
// is there, and ends once it has gone.
// Played: every real shell hangs its jobs up as its window closes, so the program's own look never ends it.
TEST_F(Terminal, InTheBackgroundWithTtySignalsIgnoredEndsWhenTheTerminalGoes)
{
    TerminalSession session{distinctive_settings(), Start{.shell = Shell::ignores_tty_signals}};
    bring_to(session, Moment::pausing);
    session.type(ctrl_z);
    ASSERT_TRUE(stopped_by(session.status(), SIGTSTP));
    session.background();
    ASSERT_TRUE(session.still_running_after(pause_holds)) << "it did not wait to be brought back";

    session.close_terminal();
    EXPECT_TRUE(exited_with(session.status(), 0)) << "it outlived its terminal";
}

// Stopped where it cannot see it, then ended from outside before it goes
// on: the shell's line editor has the terminal, with what the person has
// typed at it so far. Ending, the program leaves both as they are, and
// writes nothing.
// Played: a real shell's line editor takes what is typed at once, leaving none for the program to drop.
TEST_F(Terminal, EndedWhileStoppedLeavesTheShellsTerminalAlone)
{
    TerminalSession session{distinctive_settings(), Start{.shell = Shell::restores_its_own}};
    bring_to(session, Moment::pausing);
    session.send(SIGSTOP);
    ASSERT_TRUE(stopped_by(session.status(), SIGSTOP));
    session.type("abc");

    session.send(SIGTERM);
    session.send(SIGCONT);
    EXPECT_TRUE(ended_by(session.final_status(), SIGTERM));
    EXPECT_THAT(session.screen_so_far(), testing::EndsWith(pause_text));
    EXPECT_TRUE(same_settings(session.settings(), line_editor_settings()));
    EXPECT_EQ(session.unread_input(), "abc") << "what was typed at the shell is gone";
}

// `unshare --pid --fork fibonacci`, and Ctrl-Z at the pause: only the outer
// process stops, and the program, which can see neither its own process
// group nor the terminal's foreground, goes on pausing while the shell has
// the terminal. It must take nothing the person types at the shell, nor
// change the terminal under it. After `fg` the pause is as anywhere: the
// terminal quiet again, the text shown again, and one key ends it.
// Played: only a played shell tells what its read got while the program waits unseen in the namespace.
TEST_F(AsFirstProcessOfANamespace, LeavesTheShellsTerminalAlone)
{
    const termios before = distinctive_settings();
    TerminalSession session{before, behind_unshare()};
    bring_to(session, Moment::pausing);
    session.type(ctrl_z);
    ASSERT_TRUE(stopped_by(session.status(), SIGTSTP));

    session.type("echo hello");
    std::this_thread::sleep_for(pause_holds); // the program sees the typing, and must leave it
    EXPECT_TRUE(same_settings(session.settings(), line_editor_settings()));
    EXPECT_EQ(session.shell_reads(), 10) << "what was typed at the shell is not all there";

    session.foreground();
    EXPECT_TRUE(session.turns_quiet());
    expect_pause_text_shown_again(session);
    end_pause_with_a_key(session, before);
}

// `unshare --pid --fork fibonacci`, and a Ctrl-Z and `fg` at the pause so
// quick that the program, told of neither, never looks who has the terminal
// in between (held still here by a SIGSTOP from elsewhere meanwhile): all it
// finds is that the settings are no longer its quiet ones, but the shell's
// from `fg`. Those are not taken for its own: it takes the terminal again,
// as after any stop, the text shown again, and one key ends the pause with
// the shell's settings back.
// Played: only a played shell and a SIGSTOP make Ctrl-Z and `fg` fall between two of the program's looks.
TEST_F(AsFirstProcessOfANamespace, TakesTheTerminalAgainAfterAStopItNeverSaw)
{
    const termios before = distinctive_settings();
    TerminalSession session{before, behind_unshare()};
    bring_to(session, Moment::pausing);
    ASSERT_TRUE(session.turns_quiet());
    session.send_to_the_program_alone(SIGSTOP);
    session.type(ctrl_z);
    ASSERT_TRUE(stopped_by(session.status(), SIGTSTP));

    session.foreground(); // the job's settings from its start back, and a continue for the program too
    expect_pause_text_shown_again(session);
    EXPECT_EQ(session.settings().c_lflag & ECHO, 0U) << "the shell's settings taken for the quiet ones";
    end_pause_with_a_key(session, before);
}

// `setsid -w fibonacci`, `su -s /bin/sh nobody -c fibonacci`: a terminal
// that is not the program's controlling terminal sends it no signals, so
// its interrupt and quit keys are read as keys, and end the program as
// their signals would, at the pause and while it computes; with ISIG off
// in the terminal's settings (`stty -isig`), they are keys like any other.
// Ctrl-Z, which can stop no job there, is a key like any other.
struct JoblessKey {
    const char* name;
    const char* keys;
    int expected_signal;             // 0 for a normal exit
    unsigned char interrupt_key = 0; // the terminal's own, if set
    Moment moment = Moment::pausing;
    bool isig = true; // in the terminal's settings
};

class AtATerminalWithoutJobs : public AtATerminal, public testing::WithParamInterface<JoblessKey> {};

TEST_P(AtATerminalWithoutJobs, KeysEndThePauseAsTheirSignalsWould)
{
    const JoblessKey key = GetParam();
    termios before = distinctive_settings();
    if (key.interrupt_key != 0) {
        before.c_cc[VINTR] = key.interrupt_key;
    }
    if (!key.isig) {
        before.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    }
    TerminalSession session{before, Start{.between = Between::own_session}};
    bring_to(session, key.moment);

    session.type(key.keys);
    const std::optional<int> status = session.status();
    if (key.moment == Moment::computing) {
        EXPECT_TRUE(session.computing_at("the key ended it"));
    }
    if (key.expected_signal == 0) {
        EXPECT_TRUE(exited_with(status, 0));
    } else {
        EXPECT_TRUE(ended_by(status, key.expected_signal));
    }
    EXPECT_TRUE(same_settings(session.settings(), before));
    EXPECT_EQ(session.unread_input(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, AtATerminalWithoutJobs,
    testing::Values(
        JoblessKey{"ctrl_c", "\x03", SIGINT}, JoblessKey{"ctrl_backslash", "\x1c", SIGQUIT},
        JoblessKey{"ctrl_z", "\x1a", 0}, JoblessKey{"key", "k", 0},
        JoblessKey{"own_interrupt_key", "\x07", SIGINT, 0x07},
        JoblessKey{"ctrl_c_not_the_interrupt_key", "\x03", 0, 0x07},
        JoblessKey{.name = "ctrl_c_computing",
                   .keys = "ab\x03",
                   .expected_signal = SIGINT,
                   .moment = Moment::computing},
        JoblessKey{.name = "ctrl_backslash_computing",
                   .keys = "ab\x1c",
                   .expected_signal = SIGQUIT,
                   .moment = Moment::computing},
        JoblessKey{.name = "ctrl_c_isig_off", .keys = "\x03", .expected_signal = 0, .isig = false},
        JoblessKey{.name = "ctrl_backslash_isig_off", .keys = "\x1c", .expected_signal = 0, .isig = false}),
    by_name);

// The same keys typed after the program's last look at the terminal while
// it computed, as its answer is being shown: they count once the pause
// begins, as they would have while it computed. The interrupt key of a
// program started with SIGINT ignored counts for nothing then too.
struct KeyAsTheAnswerIsShown {
    const char* name;
    int ignored_signal;  // at the start, if any
    int expected_signal; // what ends the program; 0 where the pause goes on
};

class AtATerminalWithoutJobsAsTheAnswerIsShown : public AtATerminal,
                                                 public testing::WithParamInterface<KeyAsTheAnswerIsShown> {};

TEST_P(AtATerminalWithoutJobsAsTheAnswerIsShown, KeysCountAsTheyWouldHaveWhileItComputed)
{
    const KeyAsTheAnswerIsShown key = GetParam();
    const termios before = distinctive_settings();
    TerminalSession session{before, Start{.ignored_signal = key.ignored_signal,
                                          .slowed = Slowing::output_writes_only,
                                          .between = Between::own_session}};
    session.screen_ending_with("zelis: ");
    session.forget_slowed_calls(); // the prompt's write
    session.type("10\n");
    ASSERT_TRUE(session.slowed_call_began()); // the answer's first line is shown, the pause still to come
    session.type("\x03");

    if (key.expected_signal != 0) {
        EXPECT_TRUE(ended_by(session.status(), key.expected_signal));
        EXPECT_TRUE(same_settings(session.settings(), before));
        EXPECT_EQ(session.unread_input(), "");
        return;
    }
    ASSERT_TRUE(session.still_running_after(pause_holds)) << "the ignored interrupt key ended the pause";
    EXPECT_THAT(session.screen_ending_with(pause_text), testing::EndsWith(text({answer_10, pause_text})));
    end_pause_with_a_key(session, before);
}

// Played: the slowed library holds the answer's write, as no real shell can
// time a key between the program's last look and its pause.
INSTANTIATE_TEST_SUITE_P(Terminal, AtATerminalWithoutJobsAsTheAnswerIsShown,
                         testing::Values(KeyAsTheAnswerIsShown{"ctrl_c", 0, SIGINT},
                                         KeyAsTheAnswerIsShown{"ctrl_c_with_sigint_ignored", SIGINT, 0}),
                         by_name);

struct WholeKey {
    const char* name;
    const char* keys;
    bool utf8_terminal; // IUTF8 on in the terminal's settings
};

class AWholeKey : public AtATerminal, public testing::WithParamInterface<WholeKey> {};

// Keys that would only begin a longer one elsewhere: rxvt-unicode's
// Shift-Insert, ESC [ 2 $; and at a terminal that is not UTF-8 (IUTF8 off,
// as one set to ISO 8859-2), a letter such as č, one byte above 0x7f. The
// pause ends on such a key at once, and what is typed next is not taken as
// the rest of the key. The slowed wait holds the key in the terminal until
// the program reads it; a `k` typed then ends any wait for the rest with
// input, and the slowed library tells of such a wait. The program's flush
// after the key may take the `k`, as it takes whatever comes with the key
// that ends the pause.
// Played: the slowed library holds the key unread while the next is typed, as no real shell can.
TEST_P(AWholeKey, EndsThePauseAtOnce)
{
    const WholeKey key = GetParam();
    termios before = distinctive_settings();
    if (!key.utf8_terminal) {
        before.c_iflag &= ~static_cast<tcflag_t>(IUTF8);
    }
    TerminalSession session{before, Start{.slowed = Slowing::waits_only}};
    bring_to(session, Moment::pausing);

    session.forget_slowed_calls();
    session.type(key.keys);
    ASSERT_TRUE(session.slowed_call_began()); // the wait has seen the key
    ASSERT_TRUE(session.input_taken());
    session.type("k");
    EXPECT_TRUE(exited_with(session.final_status(), 0));
    EXPECT_FALSE(session.slowed_call_began_meanwhile()) << "the program waited for more of the key";
    EXPECT_TRUE(same_settings(session.settings(), before));
    EXPECT_THAT(session.unread_input(), testing::AnyOf("", "k"));
}

INSTANTIATE_TEST_SUITE_P(Terminal, AWholeKey,
                         testing::Values(WholeKey{"rxvt_shift_insert", "\x1b[2$", true},
                                         WholeKey{"latin2_letter_without_iutf8", "\xe8", false}),
                         by_name);

struct ComputingStart {
    const char* name;
    Start start;
};

class BroughtBackWithoutAContinue : public AtATerminal, public testing::WithParamInterface<ComputingStart> {};

// Ctrl-Z while it computes, `bg`, then bash's `fg`, which sends no SIGCONT
// to a job that runs: the terminal is quiet again within a moment, while
// the program still computes, so that what is typed then is not shown.
// Also where no signal may be queued for the program (`ulimit -i 0`), and
// where its parent blocked the signals a timer would use: the program
// looks by a wait of its own.
TEST_P(BroughtBackWithoutAContinue, WhileComputingQuietsTheTerminal)
{
    const termios before = distinctive_settings();
    TerminalSession session{before, GetParam().start};
    bring_to(session, Moment::computing);
    session.type(ctrl_z);
    ASSERT_TRUE(stopped_by(session.status(), SIGTSTP));
    session.background();
    std::this_thread::sleep_for(pause_holds); // continued, and computing, in the background
    EXPECT_NE(session.settings().c_lflag & ECHO, 0U) << "taken from the background";

    session.foreground_without_continue();
    EXPECT_TRUE(session.turns_quiet());
    // An answer written just before the terminal turned quiet is on the
    // screen a moment later; F(46) takes seconds more.
    std::this_thread::sleep_for(pause_holds);
    EXPECT_TRUE(session.computing_at("the terminal turned quiet again"));
    EXPECT_THAT(session.screen_ending_with(pause_text), testing::EndsWith(text({answer_46, pause_text})));
    end_pause_with_a_key(session, before);
}

// Played: no real shell's `fg` can be timed to find the job still computing, where bash sends no continue.
INSTANTIATE_TEST_SUITE_P(
    Terminal, BroughtBackWithoutAContinue,
    testing::Values(ComputingStart{"plain", Start{}},
                    ComputingStart{"no_signals_queued", Start{.no_signals_queued = true}},
                    ComputingStart{"timer_signals_blocked", Start{.timer_signals_blocked = true}}),
    by_name);

// Where no thread can be had, the program computes in place, with the
// terminal given back meanwhile and the signals at their actions from
// before: Ctrl-C ends it at once, not once the answer is there.
TEST_F(Terminal, WithNoThreadToBeHadCtrlCWhileComputingEndsItAtOnce)
{
    if (FIBONACCI_SANITIZED) {
        GTEST_SKIP() << "the sanitizers reserve more address space than the case allows";
    }
    const termios before = distinctive_settings();
    TerminalSession session{before, Start{.no_thread_to_be_had = true}};
    session.answer("46\n");
    session.crowd_the_processor();
    std::this_thread::sleep_for(pause_holds); // computing
    EXPECT_TRUE(same_settings(session.settings(), before)) << "held while nothing minds it";
    session.type("\x03");
    EXPECT_TRUE(ended_by(session.final_status(), SIGINT));
    EXPECT_TRUE(session.computing_at("Ctrl-C ended it"));
    EXPECT_TRUE(same_settings(session.settings(), before));
}

// Started with over a thousand descriptors open, as a leaky parent may
// leave them: the terminal that the program opens again for its keys lies
// beyond what a wait's descriptor set can hold, and the pause makes do
// with standard input.
TEST_F(Terminal, PauseWorksWithAThousandDescriptorsOpen)
{
    constexpr int open_at_the_start = 1100;
    if (!descriptors_allowed(open_at_the_start)) {
        GTEST_SKIP() << "no descriptor limit here high enough";
    }
    const termios before = distinctive_settings();
    TerminalSession session{before, Start{.descriptors_open = open_at_the_start}};
    bring_to(session, Moment::pausing);
    end_pause_with_a_key(session, before);
}

// `trap '' TTOU` under bash: Ctrl-Z at the pause, `bg`, then bash's `fg`,
// which sends no SIGCONT to a job that runs. In the background the program
// cannot be stopped for its terminal, and nothing tells it of `fg`: it
// finds out by looking, and the terminal is quiet again, so that one key
// ends the pause, with nothing shown and no Enter needed.
// Played: no real row starts the program at bash after `trap '' TTOU`, whose `fg` then sends no continue.
TEST_F(Terminal, BroughtBackWithoutAContinueWithSigttouIgnoredTakesTheTerminal)
{
    const termios before = distinctive_settings();
    TerminalSession session{before, Start{.ignored_signal = SIGTTOU}};
    bring_to(session, Moment::pausing);
    session.type(ctrl_z);
    ASSERT_TRUE(stopped_by(session.status(), SIGTSTP));
    session.background();
    ASSERT_TRUE(session.still_running_after(pause_holds)) << "it did not wait to be brought back";

    session.foreground_without_continue();
    EXPECT_TRUE(session.turns_quiet());
    end_pause_with_a_key(session, before);
    EXPECT_THAT(session.screen_so_far(), testing::EndsWith(text({pause_text, "\r\n"})));
}

// A SIGSTOP at the pause under a shell that puts nothing back, some typing
// for the shell, then `bg`: from the background the program puts the
// shell's settings back, as the terminal still has its own, and what was
// typed stays for the shell.
// Played: a real shell reads its line before `bg` continues the program, leaving none unread for it to drop.
TEST_F(Terminal, SettingsPutBackFromTheBackgroundKeepWhatWasTyped)
{
    const termios before = distinctive_settings();
    TerminalSession session{before, Start{.shell = Shell::restores_nothing}};
    bring_to(session, Moment::pausing);
    session.send(SIGSTOP);
    ASSERT_TRUE(stopped_by(session.status(), SIGSTOP));
    session.type("abc\n");

    session.background();
    // At the pause it needs its terminal, and waits for it as a background
    // job does: by then the settings are back.
    ASSERT_TRUE(stopped_by(session.status(), SIGTTOU));
    EXPECT_TRUE(same_settings(session.settings(), before));
    EXPECT_EQ(session.shell_reads(), 4) << "what was typed for the shell is gone";

    session.foreground();
    EXPECT_TRUE(session.turns_quiet());
    end_pause_with_a_key(session, before);
}

// `unshare --pid --fork fibonacci`, Ctrl-Z at the pause, and then a while at
// the shell, longer than the pause takes to look who has the terminal: the
// line editor changes the settings once more, and the person types a
// command in pieces, each read by the shell as it comes. The settings and
// every piece stay the shell's.
// Played: only a played shell tells what each of its reads got while the program waits unseen.
TEST_F(AsFirstProcessOfANamespace, LeavesTheShellAloneForAsLongAsItTakes)
{
    const termios before = distinctive_settings();
    TerminalSession session{before, behind_unshare()};
    bring_to(session, Moment::pausing);
    session.type(ctrl_z);
    ASSERT_TRUE(stopped_by(session.status(), SIGTSTP));

    std::this_thread::sleep_for(pause_holds);
    termios line_editor = line_editor_settings();
    line_editor.c_lflag &= ~static_cast<tcflag_t>(ISIG); // as readline does while it reads
    session.set_settings(line_editor);
    for (const std::string_view piece : {"ec", "ho hel", "lo"}) {
        session.type(piece);
        std::this_thread::sleep_for(pause_holds);
        EXPECT_EQ(session.shell_reads(), static_cast<int>(piece.size())) << "typed at the shell: " << piece;
        std::this_thread::sleep_for(pause_holds);
    }
    EXPECT_TRUE(same_settings(session.settings(), line_editor));

    session.foreground();
    EXPECT_TRUE(session.turns_quiet());
    expect_pause_text_shown_again(session);
    end_pause_with_a_key(session, before);
}

struct StartedAs {
    const char* name;
    Between between;
};

class WaitingForAKey : public AtATerminal, public testing::WithParamInterface<StartedAs> {};

// A pause that waits for a key sleeps until one comes: over three seconds
// of nobody typing, it wakes a few times at most, where looking every 100 ms
// would wake it some 30 times. A count with a wide margin, not a timing.
TEST_P(WaitingForAKey, SleepsUntilOneComes)
{
    const termios before = distinctive_settings();
    TerminalSession session{before, Start{.between = GetParam().between}};
    bring_to(session, Moment::pausing);

    const std::optional<long> at_first = session.voluntary_context_switches();
    if (!at_first) {
        GTEST_SKIP() << "no count of the program's context switches here";
    }
    std::this_thread::sleep_for(3s);
    const std::optional<long> afterwards = session.voluntary_context_switches();
    if (!afterwards) {
        FAIL() << "the program's context switches could be counted only once";
    }
    EXPECT_LE(*afterwards - *at_first, 3) << "the pause woke while nobody typed";
    end_pause_with_a_key(session, before);
}

INSTANTIATE_TEST_SUITE_P(Terminal, WaitingForAKey,
                         testing::Values(StartedAs{"in_the_foreground", Between::nothing},
                                         StartedAs{"without_jobs", Between::own_session}),
                         by_name);

} // namespace
