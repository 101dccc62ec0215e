// The program at a real terminal: a pseudo-terminal whose far end this test
// holds, so it sees what a person would see, types as a person would, and
// can check the terminal's settings before, during and after the run.
//
// Inside the pseudo-terminal's session a small job-control parent stands
// where an interactive shell would: it starts the program as the foreground
// job, reports each stop and the end, takes the terminal back while the
// program is stopped, and resumes it when told (`fg`). Without such a parent
// in the session the kernel would discard the program's stop signals.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <poll.h>
#include <pty.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr std::string_view prompt = "Upisi koji broj fibonacijevog niza zelis: ";
constexpr std::string_view answer_10 = "Broj iznosi:55\r\nProgram napravio: Dorvatin\r\n";
constexpr std::string_view answer_44 = "Broj iznosi:701408733\r\nProgram napravio: Dorvatin\r\n";
constexpr std::string_view refusal = "Greska: upisi cijeli broj od 0 do 46.\r\n";
constexpr std::string_view pause_text = "Pritisni bilo koju tipku za nastavak . . . ";
// Long enough for the sanitized build of the program to compute F(44) on a
// loaded machine.
constexpr auto patience = 90s;
// Long enough for a pause that wrongly took nothing for a key to have ended.
constexpr auto pause_holds = 300ms;

std::string text(std::initializer_list<std::string_view> parts)
{
    std::string joined;
    for (const std::string_view part : parts) {
        joined += part;
    }
    return joined;
}

bool same_settings(const termios& left, const termios& right)
{
    return left.c_iflag == right.c_iflag && left.c_oflag == right.c_oflag && left.c_cflag == right.c_cflag &&
           left.c_lflag == right.c_lflag && std::memcmp(left.c_cc, right.c_cc, sizeof left.c_cc) == 0;
}

// Cooked settings with a few values no program would restore by accident.
termios distinctive_settings()
{
    termios settings{};
    settings.c_iflag = ICRNL | IXON | IUTF8;
    settings.c_oflag = OPOST | ONLCR;
    settings.c_cflag = CS8 | CREAD;
    settings.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
    settings.c_cc[VINTR] = 0x03;
    settings.c_cc[VQUIT] = 0x1c;
    settings.c_cc[VSUSP] = 0x1a;
    settings.c_cc[VERASE] = 0x7f;
    settings.c_cc[VKILL] = 0x15;
    settings.c_cc[VEOF] = 0x04;
    settings.c_cc[VMIN] = 5;
    settings.c_cc[VTIME] = 7;
    ::cfsetispeed(&settings, B38400);
    ::cfsetospeed(&settings, B38400);
    return settings;
}

// How the program is started, beyond a terminal on every standard stream.
struct Start {
    int output_fd = -1;     // standard output goes here instead, if set
    int ignored_signal = 0; // started with this signal ignored, as nohup does
};

std::array<int, 2> pipe_pair()
{
    std::array<int, 2> ends{-1, -1};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
    }
    return ends;
}

class TerminalSession {
  public:
    explicit TerminalSession(const termios& settings, Start start = {})
        : start_{start}
    {
        if (::openpty(&controller_, &terminal_, nullptr, &settings, nullptr) != 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return;
        }
        const auto reports = pipe_pair();
        const auto commands = pipe_pair();
        parent_ = ::fork();
        if (parent_ == 0) {
            ::close(reports[0]);
            ::close(commands[1]);
            be_job_control_parent(reports[1], commands[0]);
        }
        ::close(reports[1]);
        ::close(commands[0]);
        reports_ = reports[0];
        commands_ = commands[1];
        if (const std::optional<int> pid = next_report(patience)) {
            program_ = *pid;
        }
    }

    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;
    TerminalSession(TerminalSession&&) = delete;
    TerminalSession& operator=(TerminalSession&&) = delete;

    ~TerminalSession()
    {
        if (!ended_ && program_ > 0) {
            ::kill(-program_, SIGKILL);
        }
        if (parent_ > 0) {
            ::kill(parent_, SIGKILL);
            ::waitpid(parent_, nullptr, 0);
        }
        for (const int fd : {controller_, terminal_, reports_, commands_}) {
            ::close(fd);
        }
    }

    void type(std::string_view keys) const
    {
        ASSERT_EQ(::write(controller_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Types the answer once the prompt is shown, as a person would.
    void answer(std::string_view keys)
    {
        screen_ending_with(prompt);
        type(keys);
    }

    void send(int signal_number) const { ::kill(program_, signal_number); }

    // As `fg` does after a stop.
    void resume() const { ASSERT_EQ(::write(commands_, "c", 1), 1); }

    // Lowers the program's descriptor limit while it runs, once it has
    // loaded its libraries.
    void limit_descriptors(rlim_t limit) const
    {
        const rlimit lowered{limit, limit};
        ASSERT_EQ(::prlimit(program_, RLIMIT_NOFILE, &lowered, nullptr), 0) << std::strerror(errno);
    }

    [[nodiscard]] termios settings() const
    {
        termios current{};
        ::tcgetattr(terminal_, &current);
        return current;
    }

    // Whether the terminal stops echoing, as it does once the program has
    // read its answer.
    [[nodiscard]] bool turns_quiet() const
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while ((settings().c_lflag & ECHO) != 0U && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
        }
        return (settings().c_lflag & ECHO) == 0U;
    }

    // Everything shown so far, once it ends with `expected`.
    const std::string& screen_ending_with(std::string_view expected)
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!std::string_view{screen_}.ends_with(expected) &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd readable{controller_, POLLIN, 0};
            if (::poll(&readable, 1, 100) == 1) {
                std::array<char, 256> chunk{};
                const ssize_t count = ::read(controller_, chunk.data(), chunk.size());
                if (count > 0) {
                    screen_.append(chunk.data(), static_cast<std::size_t>(count));
                }
            }
        }
        return screen_;
    }

    bool still_running_after(std::chrono::milliseconds wait)
    {
        const std::optional<int> status = next_report(wait);
        if (status) {
            pending_.push_front(*status);
        }
        return !status;
    }

    // The next raw wait status: the program stopped or ended.
    std::optional<int> status()
    {
        std::optional<int> status = next_report(patience);
        ended_ = ended_ || (status && !WIFSTOPPED(*status));
        return status;
    }

    // What was typed and is still waiting to be read, once the program has
    // ended. Changes the terminal's settings, so it comes last.
    [[nodiscard]] std::string unread_input() const
    {
        // A canonical terminal holds back an unfinished line from every
        // reader; switched out of that mode it hands over all it has.
        termios raw = settings();
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(terminal_, TCSANOW, &raw);
        std::string unread;
        std::array<char, 256> chunk{};
        for (ssize_t count = 0; (count = ::read(terminal_, chunk.data(), chunk.size())) > 0;) {
            unread.append(chunk.data(), static_cast<std::size_t>(count));
        }
        return unread;
    }

  private:
    // Runs in the child: a session leader with the pseudo-terminal as its
    // controlling terminal, doing for the program what a shell does for a
    // foreground job. Reports the program's pid, then each wait status.
    [[noreturn]] void be_job_control_parent(int reports, int commands) const
    {
        ::close(controller_);
        ::setsid();
        ::ioctl(terminal_, TIOCSCTTY, 0);
        // As an interactive shell: handing the terminal back and forth from
        // the background must not stop it, nor a key at the terminal end it.
        for (const int signal_number : {SIGTTOU, SIGTTIN, SIGTSTP, SIGINT, SIGQUIT}) {
            (void)::signal(signal_number, SIG_IGN);
        }
        const pid_t program = ::fork();
        if (program == 0) {
            ::setpgid(0, 0);
            ::tcsetpgrp(terminal_, ::getpid());
            be_program();
        }
        ::setpgid(program, program);
        ::tcsetpgrp(terminal_, program);
        if (start_.output_fd >= 0) {
            ::close(start_.output_fd); // the reader sees the end when the program ends
        }
        report(reports, program);
        for (;;) {
            int status = 0;
            if (::waitpid(program, &status, WUNTRACED) != program) {
                ::_exit(1);
            }
            report(reports, status);
            if (!WIFSTOPPED(status)) {
                ::_exit(0);
            }
            ::tcsetpgrp(terminal_, ::getpgrp());
            char command{};
            if (::read(commands, &command, 1) != 1) {
                ::_exit(1);
            }
            ::tcsetpgrp(terminal_, program);
            ::kill(-program, SIGCONT);
        }
    }

    [[noreturn]] void be_program() const
    {
        for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            ::dup2(terminal_, stream);
        }
        if (start_.output_fd >= 0) {
            ::dup2(start_.output_fd, STDOUT_FILENO);
            ::close(start_.output_fd);
        }
        ::close(terminal_);
        // The program meets the signals as a shell hands them to a job.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU}) {
            (void)::signal(signal_number, SIG_DFL);
        }
        if (start_.ignored_signal != 0) {
            (void)::signal(start_.ignored_signal, SIG_IGN);
        }
        const rlimit no_core_dump{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core_dump);
        ::execl(FIBONACCI_PROGRAM, FIBONACCI_PROGRAM, nullptr); // NOLINT(cppcoreguidelines-pro-type-vararg)
        ::_exit(127);
    }

    static void report(int reports, int value)
    {
        if (::write(reports, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) {
            ::_exit(1);
        }
    }

    std::optional<int> next_report(std::chrono::milliseconds wait)
    {
        if (!pending_.empty()) {
            const int value = pending_.front();
            pending_.pop_front();
            return value;
        }
        pollfd readable{reports_, POLLIN, 0};
        int value = 0;
        if (::poll(&readable, 1, static_cast<int>(wait.count())) == 1 &&
            ::read(reports_, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
            return value;
        }
        return std::nullopt;
    }

    Start start_;
    int controller_ = -1;
    int terminal_ = -1;
    int reports_ = -1;
    int commands_ = -1;
    pid_t parent_ = -1;
    pid_t program_ = -1;
    bool ended_ = false;
    std::deque<int> pending_;
    std::string screen_;
};

bool exited_with(const std::optional<int>& status, int code)
{
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

bool ended_by(const std::optional<int>& status, int signal_number)
{
    return status && WIFSIGNALED(*status) && WTERMSIG(*status) == signal_number;
}

// What arrives on `fd`, until `wanted` bytes have, or the writers are gone.
std::string read_from(int fd, std::size_t wanted = std::string::npos)
{
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (bytes.size() < wanted && std::chrono::steady_clock::now() < deadline) {
        pollfd readable{fd, POLLIN, 0};
        std::array<char, 256> chunk{};
        if (::poll(&readable, 1, 100) != 1) {
            continue;
        }
        const ssize_t count = ::read(fd, chunk.data(), chunk.size());
        if (count <= 0) {
            break;
        }
        bytes.append(chunk.data(), static_cast<std::size_t>(count));
    }
    return bytes;
}

TEST(Terminal, PromptWaitsOnItsOwnLineForTheAnswer)
{
    TerminalSession session{distinctive_settings()};

    EXPECT_EQ(session.screen_ending_with(prompt), prompt);
    EXPECT_TRUE(session.still_running_after(200ms));

    session.answer("10\n");
    EXPECT_EQ(session.screen_ending_with(pause_text), text({prompt, "10\r\n", answer_10, pause_text}));
}

// `fibonacci | tee log`: the answer is in the pipe while the pause waits,
// and the pause text is not.
TEST(Terminal, AnswerReachesRedirectedOutputBeforeTheKey)
{
    std::array<int, 2> output = pipe_pair();
    TerminalSession session{distinctive_settings(), Start{.output_fd = output[1]}};
    ::close(output[1]);
    ASSERT_EQ(read_from(output[0], prompt.size()), prompt);

    session.type("10\n");
    EXPECT_EQ(session.screen_ending_with(pause_text), text({"10\r\n", pause_text}));
    const std::string_view answer = "Broj iznosi:55\nProgram napravio: Dorvatin\n";
    EXPECT_EQ(read_from(output[0], answer.size()), answer);
    ASSERT_TRUE(session.still_running_after(pause_holds)) << "the pause did not wait";

    session.type("k");
    EXPECT_TRUE(exited_with(session.status(), 0));
    EXPECT_EQ(read_from(output[0]), "");
    ::close(output[0]);
}

TEST(Terminal, PauseTextShownWithNoDescriptorToSpare)
{
    if (FIBONACCI_SANITIZED) {
        // Their runtime opens descriptors of its own to look at memory, and
        // with none to spare reports faults that are not the program's.
        GTEST_SKIP() << "the sanitizers need descriptors to spare";
    }
    std::array<int, 2> output = pipe_pair();
    TerminalSession session{distinctive_settings(), Start{.output_fd = output[1]}};
    ::close(output[1]);
    ASSERT_EQ(read_from(output[0], prompt.size()), prompt);
    session.limit_descriptors(3);

    session.type("10\n");
    EXPECT_EQ(session.screen_ending_with(pause_text), text({"10\r\n", pause_text}));
    session.type("k");
    EXPECT_TRUE(exited_with(session.status(), 0));
    ::close(output[0]);
}

TEST(Terminal, RefusalWaitsForAKeyAndEndsInFailure)
{
    const termios before = distinctive_settings();
    TerminalSession session{before};

    session.answer("abc\n");
    EXPECT_EQ(session.screen_ending_with(pause_text), text({prompt, "abc\r\n", refusal, pause_text}));
    ASSERT_TRUE(session.still_running_after(pause_holds)) << "the pause did not wait";
    session.type("k");

    EXPECT_TRUE(exited_with(session.status(), 1));
    EXPECT_TRUE(same_settings(session.settings(), before));
}

TEST(Terminal, KeysTypedDuringTheComputationAreNotShownNorKept)
{
    TerminalSession session{distinctive_settings()};
    session.answer("44\n");
    ASSERT_TRUE(session.turns_quiet());

    session.type("xyz\n");
    EXPECT_EQ(session.screen_ending_with(pause_text), text({prompt, "44\r\n", answer_44, pause_text}));
    ASSERT_TRUE(session.still_running_after(pause_holds)) << "keys typed ahead answered the pause";

    session.type("k");
    EXPECT_TRUE(exited_with(session.status(), 0));
    EXPECT_EQ(session.unread_input(), "");
}

TEST(Terminal, SignalStartedIgnoredStaysIgnored)
{
    TerminalSession session{distinctive_settings(), Start{.ignored_signal = SIGHUP}};
    session.answer("10\n");
    session.screen_ending_with(pause_text);

    session.send(SIGHUP);
    ASSERT_TRUE(session.still_running_after(pause_holds)) << "an ignored SIGHUP ended the program";
    session.type("k");
    EXPECT_TRUE(exited_with(session.status(), 0));
}

enum class Moment { computing, pausing };

void PrintTo(Moment moment, std::ostream* out)
{
    *out << (moment == Moment::computing ? "computing" : "pausing");
}

struct Ending {
    const char* name;
    Moment moment;
    const char* keys;    // typed, if any
    int signal_number;   // sent with kill(), if any
    int expected_signal; // what ends the program; 0 for a normal exit
};

void PrintTo(const Ending& ending, std::ostream* out)
{
    *out << ending.name;
}

// Brings the program to the given moment: computing F(44), which takes a
// second or more in every build, so that what is typed once it has begun
// arrives while it computes; or at the pause after F(10), with keys typed
// ahead that must not answer it.
void bring_to(TerminalSession& session, Moment moment)
{
    if (moment == Moment::computing) {
        session.answer("44\n");
        ASSERT_TRUE(session.turns_quiet());
        return;
    }
    session.answer("10\nqwe\n");
    EXPECT_THAT(session.screen_ending_with(pause_text), testing::EndsWith(text({answer_10, pause_text})));
    ASSERT_TRUE(session.still_running_after(pause_holds)) << "the pause did not wait";
}

class Endings : public testing::TestWithParam<Ending> {};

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
        session.send(ending.signal_number);
    }
    const std::optional<int> status = session.status();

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
                    Ending{"ctrl_c_pausing", Moment::pausing, "\x03", 0, SIGINT},
                    Ending{"ctrl_backslash_pausing", Moment::pausing, "\x1c", 0, SIGQUIT},
                    Ending{"sigterm_pausing", Moment::pausing, nullptr, SIGTERM, SIGTERM},
                    Ending{"sighup_pausing", Moment::pausing, nullptr, SIGHUP, SIGHUP},
                    Ending{"ctrl_c_computing", Moment::computing, "\x03", 0, SIGINT},
                    Ending{"ctrl_backslash_computing", Moment::computing, "\x1c", 0, SIGQUIT},
                    Ending{"sigterm_computing", Moment::computing, nullptr, SIGTERM, SIGTERM},
                    Ending{"sighup_computing", Moment::computing, nullptr, SIGHUP, SIGHUP}),
    [](const testing::TestParamInfo<Ending>& case_info) { return std::string{case_info.param.name}; });

class Suspending : public testing::TestWithParam<Moment> {};

// Ctrl-Z, some typing at the shell, then `fg`.
TEST_P(Suspending, GivesTheTerminalBackAndTakesItUpAgain)
{
    const termios before = distinctive_settings();
    TerminalSession session{before};
    bring_to(session, GetParam());

    session.type("\x1a");
    const std::optional<int> stop = session.status();
    ASSERT_TRUE(stop && WIFSTOPPED(*stop) && WSTOPSIG(*stop) == SIGTSTP) << "the program did not stop";
    EXPECT_TRUE(same_settings(session.settings(), before));

    // Echoed by the terminal, now in the shell's settings; for nobody once
    // the program is back.
    session.type("xyz\n");
    session.screen_ending_with("xyz\r\n");
    session.resume();
    ASSERT_TRUE(session.turns_quiet());

    // Back at the pause, its text is shown again on a line of its own.
    const std::string shown = GetParam() == Moment::pausing ? text({pause_text, "\r\nxyz\r\n", pause_text})
                                                            : text({"44\r\nxyz\r\n", answer_44, pause_text});
    EXPECT_THAT(session.screen_ending_with(pause_text), testing::EndsWith(shown));
    ASSERT_TRUE(session.still_running_after(pause_holds)) << "the pause did not wait";
    session.type("k");
    EXPECT_TRUE(exited_with(session.status(), 0));
    EXPECT_TRUE(same_settings(session.settings(), before));
    EXPECT_EQ(session.unread_input(), "");
}

INSTANTIATE_TEST_SUITE_P(Terminal, Suspending, testing::Values(Moment::computing, Moment::pausing),
                         [](const testing::TestParamInfo<Moment>& case_info) {
                             return case_info.param == Moment::computing ? "computing" : "pausing";
                         });

} // namespace
