/*
 * Starts real child processes, mostly small shell scripts, and checks how they are fed, read,
 * watched and ended. Simple cases go through run_to_completion, which starts the child, moves its
 * data and returns output and status together. The others call spawn and handle the Child
 * themselves, reading its pipes and then collecting its end with wait or kill. Several scripts
 * leave a grandchild behind that holds a pipe open, because the end of a child and the end of its
 * output are then different events.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/engine_kit.h"
#include "support/process_probe.h"
#include "support/test_support.h"

namespace velmora::platform {
namespace {

using velmora::testing::TempDir;

// Both outputs go to pipes unless a test replaces them, while standard input is left as Command
// has it.
Command shell(const std::string& script) {
  Command command;
  command.program = "/bin/sh";
  command.arguments = {"-c", script};
  command.out = Stream::to_pipe();
  command.err = Stream::to_pipe();
  return command;
}

// A failed start is recorded and an empty Completion returned, so the caller's checks go on
// without reading a missing result.
Completion run_ok(const Command& command, std::string_view input = {}) {
  auto finished = run_to_completion(command, input);
  EXPECT_TRUE(finished.ok()) << (finished.ok() ? "" : finished.error());
  return finished.ok() ? *finished : Completion{};
}

// The child must not fill one pipe while the parent waits on the other.
TEST(ProcessTest, DrainsBothLargeOutputsTogether) {
  const auto done =
      run_ok(shell("head -c 3000000 /dev/zero | tr '\\0' o; head -c 2000000 /dev/zero | tr '\\0' e >&2; "
                   "head -c 1000000 /dev/zero | tr '\\0' o; exit 3"));
  // The 3000000 bytes written before the error output and the 1000000 after it. Each part is far
  // larger than a Linux pipe holds, 64 KiB by default, so the child gets on only while both pipes
  // are being emptied.
  EXPECT_EQ(done.out.size(), 4000000u);
  EXPECT_EQ(done.err.size(), 2000000u);
  EXPECT_TRUE(done.status.exited);
  EXPECT_EQ(done.status.code, 3);
  EXPECT_FALSE(done.status.success());
}

TEST(ProcessTest, LargeInputIsFedWhileOutputIsRead) {
  Command command = shell("cat");
  command.in = Stream::to_pipe();
  // cat writes as it reads, so a parent that sent all the input before reading would leave both
  // sides waiting on full pipes.
  const std::string input(3000000, 'x');
  const auto done = run_ok(command, input);
  EXPECT_EQ(done.out, input);
  EXPECT_TRUE(done.status.success());
}

TEST(ProcessTest, StartFailureIsTheOsText) {
  struct Case {
    std::string program;
    std::string text;
  };
  TempDir temp;
  velmora::testing::write_file(temp / "plain", "#!/bin/sh\n");
  // An absolute path that does not exist, a bare name that no folder on PATH has, and a file
  // without the execute bit. All three must fail as the start itself, not as a child with a bad
  // exit code.
  for (const Case& c : {Case{"/nonexistent/program", "No such file or directory"},
                        Case{"velmora-no-such-program", "No such file or directory"},
                        Case{(temp / "plain").string(), "Permission denied"}}) {
    Command command;
    command.program = c.program;
    auto finished = run_to_completion(command);
    ASSERT_FALSE(finished.ok()) << c.program;
    EXPECT_EQ(finished.error(), c.text) << c.program;
  }
}

TEST(ProcessTest, EndBySignalIsNotSuccess) {
  // The shell sends the signal to itself. Such an end has no exit code, so the number is found in
  // the signal field.
  const auto done = run_ok(shell("kill -KILL $$"));
  EXPECT_FALSE(done.status.exited);
  EXPECT_EQ(done.status.signal, SIGKILL);
}

TEST(ProcessTest, EnvironmentIsTheCopiedList) {
  auto environment = Environment::current();
  environment.set("VELMORA_PROCESS_TEST", "one");
  // Setting a name again replaces its value, and an equals sign in the value stays part of it.
  environment.set("VELMORA_PROCESS_TEST", "two=three");
  environment.set("VELMORA_GONE", "x");
  environment.remove("VELMORA_GONE");
  environment.remove("HOME");
  EXPECT_EQ(environment.get("VELMORA_PROCESS_TEST"), "two=three");
  EXPECT_EQ(environment.get("VELMORA_GONE"), std::nullopt);
  EXPECT_EQ(std::getenv("VELMORA_PROCESS_TEST"), nullptr);  // the program's own stays untouched

  // The form ${NAME-unset} prints unset only for a name that is missing, so a variable left behind
  // with an empty value would show.
  Command command = shell("echo \"$VELMORA_PROCESS_TEST|${VELMORA_GONE-unset}|${HOME-unset}\"");
  command.environment = environment;
  EXPECT_EQ(run_ok(command).out, "two=three|unset|unset\n");
}

TEST(ProcessTest, ChildGetsDefaultSigpipeAndEmptyMask) {
  ::signal(SIGPIPE, SIG_IGN);  // as the program does for its whole life
  // A child inherits the blocked signals of the thread that starts it, and exec keeps them, as it
  // keeps ignored signals. SIGUSR1 is therefore blocked just around spawn, and the old mask is put
  // back at once.
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &blocked, &old);
  Command command;
  command.program = "/bin/sleep";
  command.arguments = {"30"};
  auto child = spawn(command);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(child.ok()) << child.error();
  const auto ignored = velmora::testing::status_field(child->pid(), "SigIgn");
  const auto mask = velmora::testing::status_field(child->pid(), "SigBlk");
  // Ends the child before the assertions, so a failing one does not leave it sleeping.
  child->kill();
  ASSERT_TRUE(ignored && mask);
  // The field is a hexadecimal mask in which signal n has bit n - 1. SIGPIPE is 13 on Linux, so
  // its bit is 0x1000.
  EXPECT_EQ(std::stoull(*ignored, nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u);
  EXPECT_EQ(std::stoull(*mask, nullptr, 16), 0u);
}

// A descriptor opened without close-on-exec, or the pipe of another child,
// must never reach a child: otherwise readers never see end of output.
TEST(ProcessTest, NoDescriptorLeaksIntoAChild) {
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  // A descriptor made by dup2 starts without close-on-exec, so 47 would pass into any child that
  // does not close it.
  ASSERT_GE(::dup2(leaky, 47), 0);
  Command holder;
  holder.program = "/bin/sleep";
  holder.arguments = {"30"};
  holder.out = Stream::to_pipe();
  auto sleeper = spawn(holder);
  ASSERT_TRUE(sleeper.ok());

  auto probe = spawn(holder);
  ASSERT_TRUE(probe.ok()) << probe.error();
  // Shows that the probe can see an open descriptor at all, without which the two negative checks
  // below would prove nothing.
  ASSERT_TRUE(velmora::testing::has_descriptor(probe->pid(), 1)) << "the probe's own output shows";
  EXPECT_FALSE(velmora::testing::has_descriptor(probe->pid(), 47));
  EXPECT_FALSE(velmora::testing::has_descriptor(probe->pid(), sleeper->out.get()));
  probe->kill();
  sleeper->kill();
  // kill also collects the child, so no separate wait is needed.
  EXPECT_TRUE(sleeper->reaped());
  ::close(47);
  ::close(leaky);
}

TEST(ProcessTest, WorkingFolderAndAppendedFiles) {
  TempDir temp;
  const auto log = temp / "out.log";
  // The second round shows that the log is appended to and not emptied. Both streams share the
  // file, and their lines keep the order in which they were written.
  for (int i = 0; i < 2; ++i) {
    Command command = shell("pwd; echo err >&2");
    command.working_dir = temp.path();
    command.out = Stream::append_to(log);
    command.err = Stream::append_to(log);
    EXPECT_TRUE(run_ok(command).status.success());
  }
  // The child prints its folder with links resolved, so the expected path is resolved too.
  const std::string folder = std::filesystem::canonical(temp.path()).string();
  EXPECT_EQ(velmora::testing::read_file(log), folder + "\nerr\n" + folder + "\nerr\n");

  Command unopenable = shell("true");
  // The parent folder of the log is missing. Failing to open an output stops the run with the
  // system's text, as a missing program does.
  unopenable.out = Stream::append_to(temp / "missing" / "out.log");
  auto refused = run_to_completion(unopenable);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "No such file or directory");
}

TEST(ProcessTest, RunningRemembersTheCollectedEnd) {
  Command command = shell("exit 4");
  auto child = spawn(command);
  ASSERT_TRUE(child.ok());
  // running() collects the end when it first sees it, which is why reaped() holds right after.
  ASSERT_TRUE(velmora::testing::wait_until([&] { return !child->running(); }));
  EXPECT_TRUE(child->reaped());
  ASSERT_TRUE(child->exit_status().has_value());
  EXPECT_EQ(child->exit_status()->code, 4);
  EXPECT_FALSE(child->running());
  child->kill();  // no signal goes to a collected pid
  // The remembered status is returned again, since the system gives out the end of a process only
  // once.
  EXPECT_EQ(child->wait().code, 4);
}

TEST(ProcessTest, OwnGroupIsKilledWhole) {
  // The shell prints the id of its background sleep and then waits, so both processes are alive
  // when the kill comes.
  Command command = shell("sleep 30 & echo $!; wait");
  command.err = Stream::to_null();
  command.group = Group::own;
  auto child = spawn(command);
  ASSERT_TRUE(child.ok());
  // The leader of a group has the same id as the group, which lets one signal to the group reach
  // the grandchild as well.
  EXPECT_EQ(::getpgid(child->pid()), child->pid());
  // Reads only up to the line break. The sleep holds the same pipe open, so reading to the end of
  // output would last as long as it does.
  std::string line;
  char c;
  while (::read(child->out.get(), &c, 1) == 1 && c != '\n') line += c;
  const pid_t grandchild = std::stoi(line);
  ASSERT_TRUE(velmora::testing::process_alive(grandchild));
  EXPECT_TRUE(child->running());
  child->kill();
  EXPECT_TRUE(child->reaped());
  EXPECT_FALSE(child->exit_status()->exited);
  // Waits, because the grandchild is not this process's own child and its disappearance cannot be
  // collected here.
  EXPECT_TRUE(velmora::testing::wait_until([&] { return !velmora::testing::process_alive(grandchild); }));
}

// With SIGPIPE ignored, a write to a pipe nobody reads returns an error. Otherwise the signal
// would end the test program.
TEST(ProcessTest, WriteAllReportsABrokenPipe) {
  ::signal(SIGPIPE, SIG_IGN);
  Command command = shell("exit 0");
  command.in = Stream::to_pipe();
  auto child = spawn(command);
  ASSERT_TRUE(child.ok());
  // Once the child has ended, the last reading end of its input is closed, so the write below must
  // fail.
  child->wait();
  auto written = write_all(child->in.get(), "hello\n");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Broken pipe");
}

TEST(ProcessTest, AnExitWatchSeesTheEndBeforeAGrandchildLetsGoOfThePipe) {
  // The sleep inherits standard output, so the end of that pipe says nothing about the shell,
  // which leaves at once with code 7.
  Command command = shell("sleep 30 & echo $!; exit 7");
  command.err = Stream::to_null();
  command.group = Group::own;
  auto child = spawn(command);
  ASSERT_TRUE(child.ok());
  auto watch = watch_exit(*child);
  ASSERT_TRUE(watch.ok()) << watch.error();
  std::string line;
  char c;
  while (::read(child->out.get(), &c, 1) == 1 && c != '\n') line += c;
  const pid_t grandchild = std::stoi(line);
  // The 20 seconds are shorter than the sleep of 30, so a watch that waited for the grandchild
  // would time out here.
  pollfd ready = {watch->descriptor(), POLLIN, 0};
  EXPECT_EQ(::poll(&ready, 1, 20000), 1) << "no end while the grandchild holds standard output";
  watch->wait();
  // Seen, not collected: the group can still be signalled, and the end is
  // still the Child's to collect.
  EXPECT_FALSE(child->reaped());
  child->kill();
  ASSERT_TRUE(child->exit_status().has_value());
  // The shell had already exited when the group was killed, so its own code is kept and no signal
  // is reported.
  EXPECT_EQ(child->exit_status()->code, 7);
  EXPECT_TRUE(velmora::testing::wait_until([&] { return !velmora::testing::process_alive(grandchild); }));
}

TEST(ProcessTest, ReadingUntilTheWriterIsGoneTakesWhatWaitsThenEnds) {
  // The grandchild keeps the pipe open; the shell's line is still read.
  Command command = shell("sleep 30 & echo $! last; exit 0");
  command.err = Stream::to_null();
  command.group = Group::own;
  auto child = spawn(command);
  ASSERT_TRUE(child.ok());
  auto watch = watch_exit(*child);
  ASSERT_TRUE(watch.ok());
  // The shell has ended before the first read, so its line is already in the pipe and must not be
  // lost to the news that the writer is gone.
  watch->wait();
  std::string text;
  bool gone = false;
  char buffer[256];
  for (;;) {
    auto got = read_some_until(child->out.get(), buffer, sizeof buffer, watch->descriptor(), gone);
    ASSERT_TRUE(got.ok());
    // Zero bytes means that nothing waits any more and the watched process has ended. The pipe
    // itself is still open, so a plain read would block here.
    if (*got == 0) break;
    text.append(buffer, *got);
  }
  EXPECT_TRUE(gone);
  ASSERT_FALSE(text.empty());
  // The text is the sleep's process id, a space and the word last. The id varies, so only the rest
  // is compared, and stoi below stops at the space.
  EXPECT_EQ(text.substr(text.find(' ')), " last\n");
  const pid_t grandchild = std::stoi(text);
  child->kill();
  EXPECT_TRUE(velmora::testing::wait_until([&] { return !velmora::testing::process_alive(grandchild); }));
}

TEST(ProcessTest, WritingUntilTheReaderIsGoneGivesUpWithABrokenPipe) {
  // The grandchild holds standard input open and reads none of it (a
  // background job's input is the null device unless redirected).
  Command command = shell("exec 3<&0; sleep 30 0<&3 3<&- & exit 0");
  command.in = Stream::to_pipe();
  command.group = Group::own;
  auto child = spawn(command);
  ASSERT_TRUE(child.ok());
  auto watch = watch_exit(*child);
  ASSERT_TRUE(watch.ok());
  // On a blocking descriptor, a write to the full pipe would hold the thread and the watch could
  // not be looked at.
  ASSERT_TRUE(set_non_blocking(child->in.get()).ok());
  // 1048576 bytes do not fit into the pipe, and the sleep takes none of them. A reading end is
  // still open, so the system reports no broken pipe itself: the error comes from the exit watch.
  auto written = write_all_until(child->in.get(), std::string(1u << 20, 'x'), watch->descriptor());
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Broken pipe");
  child->kill();
}

}  // namespace
}  // namespace velmora::platform
