// A tarvikctl.exe under the rig's Wine prefix whose standard input is either
// a pipe or a terminal (a pty, as a person at a console gives it), with its
// stdout and stderr read apart: for what the rig's sessions cannot show, the
// banner and notices on stderr, and how input ends.
#pragma once

#include <string>
#include <vector>

#include "wine_rig.h"

namespace tarvik::wine {

class CtlProcess {
 public:
  enum class Input { kPipe, kTerminal };
  // On a terminal stdout and stderr are one stream, read as out().
  CtlProcess(WineRig& rig, Input input, const std::vector<std::string>& args = {});
  ~CtlProcess();  // kills what is still running
  CtlProcess(const CtlProcess&) = delete;
  CtlProcess& operator=(const CtlProcess&) = delete;

  void Write(const std::string& bytes);
  void CloseInput();  // pipe only: the end of input
  // Reads until `text` has appeared in stdout (or stderr) or ms have passed.
  bool WaitForOut(const std::string& text, int ms);
  bool WaitForErr(const std::string& text, int ms);
  // Waits for the end; -1 when it had to be killed after ms.
  int Finish(int ms);

  // What came so far, CRs dropped; on a terminal also the console's cursor
  // and erase sequences (a space is drawn as erase + cursor right).
  std::string out() const;
  std::string err() const;

 private:
  void Pump(int ms);
  bool terminal_;
  int pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string outText_, errText_;
  bool exited_ = false;
  int exitCode_ = -1;
};

}  // namespace tarvik::wine
