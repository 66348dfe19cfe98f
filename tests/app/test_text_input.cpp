// Typed text beyond Latin-1: the presses of the second X connection put in order with the keys
// freeglut delivers, without a display.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <string>
#include <vector>

#include "app/text_input.h"

namespace korvane::app {
namespace {

using Texts = std::vector<std::string>;

const std::string kDash = "\xe2\x80\x93";

KeyRecord freeglut_key(std::string text) {
  return {true, std::move(text)};
}
KeyRecord only_text(std::string text) {
  return {false, std::move(text)};
}

// "3 – S" typed with Shift for the capital: freeglut delivers '3', ' ', Shift (a special key),
// 'S' and ' ' but nothing for the en dash.
TEST(KeyTextQueue, TextFreeglutCannotDeliverKeepsItsPlaceBetweenItsKeys) {
  KeyTextQueue q;
  for (KeyRecord r : {freeglut_key("3"), freeglut_key(" "), only_text(kDash), freeglut_key(" "),
                      freeglut_key(""), freeglut_key("S")})
    q.push(r);
  std::string typed;
  // Each freeglut key: the text before it, then the key itself, then what follows it.
  for (const char* key : {"3", " ", " ", "", "S"}) {
    const KeyTextQueue::Delivery d = q.deliver();
    for (const std::string& t : d.before) typed += t;
    ASSERT_TRUE(d.text.has_value()) << key;
    EXPECT_EQ(*d.text, key);
    typed += *d.text;
    for (const std::string& t : q.ready()) typed += t;
  }
  EXPECT_EQ(typed, "3 " + kDash + " S");
  EXPECT_EQ(q.size(), 0u);
}

TEST(KeyTextQueue, TextBeforeAKeyArrivesWithItAndTextAfterItWaitsForTheTimer) {
  KeyTextQueue q;
  q.push(only_text(kDash));
  q.push(only_text(""));  // a press that typed nothing (a dead key)
  q.push(only_text("\xe2\x82\xac"));
  q.push(freeglut_key("x"));
  q.push(only_text(kDash));
  const KeyTextQueue::Delivery d = q.deliver();
  EXPECT_EQ(d.before, (Texts{kDash, "\xe2\x82\xac"}));
  EXPECT_EQ(d.text, "x");
  EXPECT_EQ(q.ready(true), Texts{kDash});
  EXPECT_EQ(q.size(), 0u);
}

TEST(KeyTextQueue, TheTimerNeverOvertakesAKeyFreeglutStillHasToDeliver) {
  KeyTextQueue q;
  q.push(only_text("a"));
  q.push(freeglut_key("b"));
  q.push(only_text(kDash));
  EXPECT_EQ(q.ready(true), Texts{"a"});
  // The dash waits behind 'b' until freeglut delivers it.
  for (int i = 2; i < KeyTextQueue::kStaleDrains; ++i) EXPECT_TRUE(q.ready(true).empty());
  EXPECT_EQ(q.deliver().text, "b");
  EXPECT_EQ(q.ready(true), Texts{kDash});
}

TEST(KeyTextQueue, APressFreeglutNeverDeliversIsDroppedAfterSomeTimerDrains) {
  KeyTextQueue q;
  q.push(freeglut_key("q"));
  q.push(only_text(kDash));
  // Drains after a key keep waiting however often they run; only the timer gives up.
  for (int i = 0; i < 2 * KeyTextQueue::kStaleDrains; ++i) EXPECT_TRUE(q.ready().empty());
  for (int i = 1; i < KeyTextQueue::kStaleDrains; ++i) EXPECT_TRUE(q.ready(true).empty());
  EXPECT_EQ(q.ready(true), Texts{kDash});
  EXPECT_EQ(q.size(), 0u);
}

TEST(KeyTextQueue, AKeyWithoutItsPressTakesTheTextBeforeIt) {
  // The second connection missed the press (opened late): freeglut's key comes alone.
  KeyTextQueue q;
  q.push(only_text(kDash));
  const KeyTextQueue::Delivery d = q.deliver();
  EXPECT_EQ(d.before, Texts{kDash});
  EXPECT_FALSE(d.text.has_value());
  EXPECT_FALSE(q.deliver().text.has_value());
}

TEST(TextInput, FreeglutDeliversCharactersAndItsSpecialKeysOnly) {
  // Symbols outside keysym.h's default sets: en dash, euro sign, Cyrillic a.
  constexpr unsigned long kEndash = 0xaa9, kEuro = 0x20ac, kCyrillicA = 0x6c1;
  const struct {
    int length;
    unsigned long keysym;
    bool delivers;
  } cases[] = {
      {1, XK_a, true},           {1, XK_udiaeresis, true}, {1, XK_Return, true},
      {0, kEndash, false},       {0, kEuro, false},        {0, kCyrillicA, false},
      {0, XK_dead_acute, false}, {0, XK_Multi_key, false}, {0, XK_Caps_Lock, false},
      {0, XK_Left, true},        {0, XK_KP_End, true},     {0, XK_F12, true},
      {0, XK_Shift_L, true},     {0, XK_Super_R, true},    {0, XK_KP_Delete, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(freeglut_delivers(c.length, c.keysym), c.delivers) << std::hex << c.keysym;
}

TEST(TextInput, FreeglutsLatin1BytesAsText) {
  EXPECT_EQ(latin1_to_utf8('a'), "a");
  EXPECT_EQ(latin1_to_utf8(0xfc), "\xc3\xbc");
  EXPECT_EQ(latin1_to_utf8(0xa0), "\xc2\xa0");
  const struct {
    unsigned char key;
    bool printable;
  } cases[] = {{' ', true}, {'~', true}, {0xfc, true}, {0xa0, true}, {8, false},
               {13, false}, {27, false}, {127, false}, {0x85, false}};
  for (const auto& c : cases) EXPECT_EQ(printable_key(c.key), c.printable) << int(c.key);
}

}  // namespace
}  // namespace korvane::app
