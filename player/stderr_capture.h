#pragma once
// Keeps what the audio libraries write on standard error (SDL's drivers, ALSA's and the sound
// server's client libraries print their own complaints there) until the player has said what
// it has to say, so the player's one line comes first and theirs follow it.

#include <string>

namespace fg::player {

class StderrCapture {
 public:
  // From here on, file descriptor 2 goes to a memory file; if that cannot be made, nothing is
  // held back. With replay false what was held back is dropped at the end instead of shown.
  explicit StderrCapture(bool replay = true);
  // Puts standard error back and copies what was held back after the player's lines.
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Writes a line (and a newline) to the real standard error at once.
  void say(const std::string& line);

 private:
  int saved_ = -1;    // the real standard error
  int capture_ = -1;  // the memory file that descriptor 2 points to meanwhile
  bool replay_ = true;
};

}  // namespace fg::player
