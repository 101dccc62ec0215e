// The program at a real terminal: a pseudo-terminal whose far end this test
// holds, so it sees what a person would see and can check the terminal's
// settings before and after the program ran.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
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
constexpr std::string_view answer_screen = "Broj iznosi:55\r\nProgram napravio: Dorvatin\r\n";
constexpr std::string_view pause_text = "Pritisni bilo koju tipku za nastavak . . . ";
constexpr auto patience = 30s;

bool same_settings(const termios& left, const termios& right)
{
    return left.c_iflag == right.c_iflag && left.c_oflag == right.c_oflag && left.c_cflag == right.c_cflag &&
           left.c_lflag == right.c_lflag && std::memcmp(left.c_cc, right.c_cc, sizeof left.c_cc) == 0;
}

// Runs the program with a pseudo-terminal as its controlling terminal and all
// three standard streams, or all but standard output when `output_fd` names
// where that goes instead.
class TerminalSession {
  public:
    explicit TerminalSession(const termios& settings, int output_fd = -1)
        : output_fd_{output_fd}
    {
        if (::openpty(&controller_, &terminal_, nullptr, &settings, nullptr) != 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return;
        }
        child_ = ::fork();
        if (child_ == 0) {
            become_program();
        }
    }

    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;
    TerminalSession(TerminalSession&&) = delete;
    TerminalSession& operator=(TerminalSession&&) = delete;

    ~TerminalSession()
    {
        if (child_ > 0 && !status_) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        ::close(controller_);
        ::close(terminal_);
    }

    void type(std::string_view keys) const
    {
        ASSERT_EQ(::write(controller_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    void send(int signal_number) const { ::kill(child_, signal_number); }

    [[nodiscard]] termios settings() const
    {
        termios current{};
        ::tcgetattr(terminal_, &current);
        return current;
    }

    // Everything the program has shown so far, once it ends with `expected`.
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
        std::this_thread::sleep_for(wait);
        return !reap(WNOHANG);
    }

    // The raw wait status once the program has ended.
    std::optional<int> exit_status()
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!reap(WNOHANG) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        return status_;
    }

  private:
    [[noreturn]] void become_program() const
    {
        ::close(controller_);
        ::setsid();
        ::ioctl(terminal_, TIOCSCTTY, 0);
        for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            ::dup2(terminal_, stream);
        }
        if (output_fd_ >= 0) {
            ::dup2(output_fd_, STDOUT_FILENO);
        }
        ::close(terminal_);
        // The program must meet the signals as a shell would hand them over.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
            (void)::signal(signal_number, SIG_DFL);
        }
        const rlimit no_core_dump{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core_dump);
        ::execl(FIBONACCI_PROGRAM, FIBONACCI_PROGRAM, nullptr); // NOLINT(cppcoreguidelines-pro-type-vararg)
        ::_exit(127);
    }

    bool reap(int options)
    {
        int status = 0;
        if (!status_ && ::waitpid(child_, &status, options) == child_) {
            status_ = status;
        }
        return status_.has_value();
    }

    int output_fd_;
    int controller_ = -1;
    int terminal_ = -1;
    pid_t child_ = -1;
    std::string screen_;
    std::optional<int> status_;
};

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
    settings.c_cc[VERASE] = 0x7f;
    settings.c_cc[VKILL] = 0x15;
    settings.c_cc[VEOF] = 0x04;
    settings.c_cc[VMIN] = 5;
    settings.c_cc[VTIME] = 7;
    ::cfsetispeed(&settings, B38400);
    ::cfsetospeed(&settings, B38400);
    return settings;
}

TEST(Terminal, PromptWaitsOnItsOwnLineForTheAnswer)
{
    TerminalSession session{distinctive_settings()};

    EXPECT_EQ(session.screen_ending_with(prompt), prompt);
    EXPECT_TRUE(session.still_running_after(200ms));

    session.type("10\n");
    EXPECT_TRUE(std::string_view{session.screen_ending_with(pause_text)}.starts_with(
        std::string{prompt} + "10\r\n" + std::string{answer_screen}));
}

std::string read_to_end(int fd)
{
    std::string bytes;
    std::array<char, 256> chunk{};
    for (ssize_t count = 0; (count = ::read(fd, chunk.data(), chunk.size())) > 0;) {
        bytes.append(chunk.data(), static_cast<std::size_t>(count));
    }
    return bytes;
}

TEST(Terminal, PauseTextStaysOffRedirectedOutput)
{
    std::array<int, 2> output{};
    ASSERT_EQ(::pipe(output.data()), 0);
    TerminalSession session{distinctive_settings(), output[1]};
    ::close(output[1]);

    session.type("10\n");
    EXPECT_TRUE(session.screen_ending_with(pause_text).ends_with(pause_text));
    ASSERT_TRUE(session.still_running_after(200ms)) << "the pause did not wait";
    session.type("k");
    const std::optional<int> status = session.exit_status();

    ASSERT_TRUE(status.has_value() && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(read_to_end(output[0]), std::string{prompt} + "Broj iznosi:55\nProgram napravio: Dorvatin\n");
    ::close(output[0]);
}

struct PauseEnding {
    const char* name;
    const char* keys;    // typed at the pause, if any
    int signal_number;   // sent by kill() at the pause, if any
    int expected_signal; // what ends the program; 0 for a normal exit
};

void PrintTo(const PauseEnding& ending, std::ostream* out)
{
    *out << ending.name;
}

class PauseEnds : public testing::TestWithParam<PauseEnding> {};

TEST_P(PauseEnds, LeavingTheTerminalAsItWas)
{
    const PauseEnding ending = GetParam();
    const termios before = distinctive_settings();
    TerminalSession session{before};
    session.screen_ending_with(prompt);

    // Keys typed ahead, while the program is busy, must not answer the pause.
    session.type("10\nqwe\n");
    EXPECT_TRUE(std::string_view{session.screen_ending_with(pause_text)}.ends_with(
        std::string{answer_screen} + std::string{pause_text}));
    ASSERT_TRUE(session.still_running_after(300ms)) << "the pause did not wait";

    if (ending.keys != nullptr) {
        session.type(ending.keys);
    }
    if (ending.signal_number != 0) {
        session.send(ending.signal_number);
    }
    const std::optional<int> status = session.exit_status();

    ASSERT_TRUE(status.has_value()) << "the program did not end";
    if (ending.expected_signal == 0) {
        ASSERT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 0);
        EXPECT_TRUE(session.screen_ending_with("\r\n").ends_with(std::string{pause_text} + "\r\n"));
    } else {
        ASSERT_TRUE(WIFSIGNALED(*status));
        EXPECT_EQ(WTERMSIG(*status), ending.expected_signal);
    }
    EXPECT_TRUE(same_settings(session.settings(), before));
}

INSTANTIATE_TEST_SUITE_P(Endings, PauseEnds,
                         testing::Values(PauseEnding{"key", "k", 0, 0}, PauseEnding{"enter", "\r", 0, 0},
                                         PauseEnding{"ctrl_c", "\x03", 0, SIGINT},
                                         PauseEnding{"ctrl_backslash", "\x1c", 0, SIGQUIT},
                                         PauseEnding{"sigterm", nullptr, SIGTERM, SIGTERM},
                                         PauseEnding{"sighup", nullptr, SIGHUP, SIGHUP}),
                         [](const testing::TestParamInfo<PauseEnding>& case_info) {
                             return std::string{case_info.param.name};
                         });

} // namespace
