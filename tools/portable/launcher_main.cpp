// The portable player's launcher: the first part of the image, linked
// statically so that it runs whatever C library the machine has (or none).
// It unpacks the bundle behind it once into the user's cache (see
// portable_cache.h) and runs the bundled player through the bundled
// dynamic loader, so no library of the machine is used, with --self naming
// the file it was started from: the recordings are read there, in place.
//
// KORVO_PORTABLE_LIBS (folders, ':' between them) is searched before the
// bundled libraries: that is how a user runs the player with a library of
// their own build in place of a carried one.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "portable_cache.h"

namespace {

using namespace korvo::portable;

int Fail(const std::string& text) {
  std::fprintf(stderr, "korvo-player: %s\n", text.c_str());
  return 127;
}

void Note(const std::string& text) { std::fprintf(stderr, "korvo-player: %s\n", text.c_str()); }

bool OwnPath(std::string& path, std::string& error) {
  std::vector<char> buffer(4096);
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n < 0) {
    error = std::string("cannot read /proc/self/exe: ") + std::strerror(errno);
    return false;
  }
  path.assign(buffer.data(), static_cast<size_t>(n));
  return true;
}

void SetEnv(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

// What the bundled Qt, fontconfig and ALSA need to find their files in the
// unpacked folder (Qt finds its plugins through lib/qt.conf beside the
// loader, which it takes for the application).
void SetBundleEnvironment(const std::string& dir) {
  SetEnv("KORVO_PORTABLE_ROOT", dir);
  SetEnv("FONTCONFIG_FILE", dir + "/etc/fonts/fonts.conf");
  // Relative includes of fonts.conf (conf.d) are looked up here.
  SetEnv("FONTCONFIG_PATH", dir + "/etc/fonts");
  SetEnv("ALSA_CONFIG_DIR", dir + "/share/alsa");
  SetEnv("ALSA_CONFIG_PATH", dir + "/share/alsa/alsa.conf");
  unsetenv("QT_PLUGIN_PATH");
  unsetenv("QT_QPA_PLATFORM_PLUGIN_PATH");
}

std::vector<std::string> PlayerCommand(const std::string& dir, const std::string& self, int argc, char** argv) {
  std::string libraries = dir + "/lib";
  if (const char* own = std::getenv("KORVO_PORTABLE_LIBS"); own != nullptr && own[0] != '\0')
    libraries = std::string(own) + ":" + libraries;
  std::vector<std::string> command = {dir + "/lib/ld-linux-x86-64.so.2", "--library-path", libraries,
                                      dir + "/bin/korvo-player", "--self", self};
  for (int i = 1; i < argc; ++i) command.emplace_back(argv[i]);
  return command;
}

std::vector<char*> ArgvOf(std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (std::string& part : command) argv.push_back(part.data());
  argv.push_back(nullptr);
  return argv;
}

// A temporary folder is removed when the player ends, so the launcher
// stays as the player's parent and hands on its exit status.
int RunAndRemove(std::vector<std::string>& command, const std::string& dir) {
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  const pid_t child = fork();
  if (child < 0) return Fail(std::string("cannot start the player: ") + std::strerror(errno));
  if (child == 0) {
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    std::vector<char*> argv = ArgvOf(command);
    execv(argv[0], argv.data());
    std::fprintf(stderr, "korvo-player: cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      status = 127 << 8;
      break;
    }
  }
  std::string error;
  if (!RemoveTree(dir, error)) Note(error);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
  std::string self, error;
  if (!OwnPath(self, error)) return Fail(error);
  BundleSource source;
  if (!OpenBundle("/proc/self/exe", source, error)) return Fail(error);
  source.imagePath = self;

  PreparedFolder folder;
  bool temporary = false;
  const std::string root = CacheRootFromEnvironment();
  bool refused = root.empty();
  if (root.empty()) {
    error = "neither XDG_CACHE_HOME nor HOME names a folder";
  } else if (!PrepareCacheFolder(source, root, folder, refused, error) && !refused) {
    return Fail(error);
  }
  if (refused) {
    Note("not using the cache folder: " + error + "; unpacking into a private temporary folder");
    if (!PrepareTemporaryFolder(source, folder, error)) return Fail(error);
    temporary = true;
  } else if (!folder.repaired.empty()) {
    Note(folder.repaired + "; unpacked it again");
  }
  CloseBundle(source);

  SetBundleEnvironment(folder.dir);
  std::vector<std::string> command = PlayerCommand(folder.dir, self, argc, argv);
  if (temporary) return RunAndRemove(command, folder.dir);
  std::vector<char*> args = ArgvOf(command);
  execv(args[0], args.data());
  return Fail("cannot run " + command[0] + ": " + std::strerror(errno));
}
