// Typed text for the edit fields beyond what freeglut delivers. freeglut's keyboard callback
// passes one Latin-1 byte per key and calls nothing for a key whose symbol has no Latin-1 form
// (an en dash, a euro sign, Cyrillic letters). A second X connection selects the key presses of
// the program's window as well (several clients may), runs them through an input method (which
// also composes dead keys and Compose sequences) and turns each into UTF-8.
//
// The two streams carry the same presses in the same order. The freeglut callbacks keep the
// order exact: each first takes the presses of the second connection up to the one freeglut is
// delivering (their text is typed before freeglut's key), and a timer takes the text of presses
// freeglut never delivers. Without a second connection the fields get freeglut's Latin-1 alone.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvane::app {

// One key press as the second connection saw it.
struct KeyRecord {
  // freeglut calls its keyboard or special callback for this press.
  bool freeglut_delivers = false;
  // What the input method made of it: printable UTF-8; empty when the press is part of a
  // composition or types nothing.
  std::string text;
};

// Whether freeglut calls a callback for a press: XLookupString gave `lookup_length` bytes, or
// the key symbol is one of the special keys freeglut knows.
bool freeglut_delivers(int lookup_length, unsigned long keysym);

// The presses of the second connection in order, matched against freeglut's callbacks.
class KeyTextQueue {
 public:
  // Timer drains a press freeglut should deliver may wait at the head before it is taken as
  // one freeglut dropped.
  static constexpr int kStaleDrains = 3;

  void push(KeyRecord record);

  // freeglut is delivering a key. `before`: the text of the presses it cannot deliver that came
  // first; `text`: the input method's text for the key itself, when its press was found.
  struct Delivery {
    std::vector<std::string> before;
    std::optional<std::string> text;
  };
  Delivery deliver();

  // The text of the presses before the next one freeglut delivers (after a delivered key, and
  // from a timer: `from_timer` counts how long a freeglut press waits at the head).
  std::vector<std::string> ready(bool from_timer = false);

  size_t size() const { return queue_.size(); }

 private:
  std::deque<KeyRecord> queue_;
  int head_waits_ = 0;
};

// The text that freeglut's byte stands for (Latin-1 to UTF-8).
std::string latin1_to_utf8(unsigned char c);
// A key freeglut delivers as a character that a field would insert (not a control key).
bool printable_key(unsigned char c);

// The second connection with its input method (X types stay in text_input.cpp).
class TextInput {
 public:
  // Opens a connection to `display_name` and selects the key presses of `window`; null when the
  // display, the input method or its context is not available.
  static std::unique_ptr<TextInput> open(const char* display_name, unsigned long window);
  ~TextInput();
  TextInput(const TextInput&) = delete;
  TextInput& operator=(const TextInput&) = delete;

  // Reads the presses the server has sent into the queue; with `round_trip`, every press sent
  // before this call (freeglut's current key among them) is there.
  void read(bool round_trip);
  KeyTextQueue& queue() { return queue_; }

  struct Connection;

 private:
  TextInput() = default;
  std::unique_ptr<Connection> x_;
  KeyTextQueue queue_;
};

}  // namespace korvane::app
