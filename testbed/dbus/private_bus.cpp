#include "testbed/dbus/private_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace vanyx::testbed {

PrivateBus::PrivateBus() {
  char pattern[] = "/tmp/vanyx-bus-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return;
  directory_ = pattern;
  std::string config = directory_ + "/bus.conf";
  {
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path="
        << directory_
        << "/socket</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
  }
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return;
  pid_t pid = fork();
  if (pid == 0) {
    // The bus ends with the test process, however that ends. A program that waits for its stop signals
    // blocks them (the demo world does), and the daemon would inherit that mask and never hear SIGTERM.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(pipeFds[0]);
    // The daemon's complaint that it may not raise its descriptor limit is noise in every test's output.
    int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) dup2(devNull, 2);
    std::string fd = std::to_string(pipeFds[1]);
    std::string configArg = "--config-file=" + config;
    std::string printArg = "--print-address=" + fd;
    execlp("dbus-daemon", "dbus-daemon", configArg.c_str(), printArg.c_str(), "--nofork", "--nopidfile",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    return;
  }
  pid_ = pid;
  std::string address;
  char c;
  while (read(pipeFds[0], &c, 1) == 1 && c != '\n') address.push_back(c);
  close(pipeFds[0]);
  address_ = address;
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (!directory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
}

}  // namespace vanyx::testbed
