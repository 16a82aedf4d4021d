// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/run/fields.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "engine/formulas/formula_table.h"
#include "engine/user_error.h"
#include "engine_test_support.h"

namespace varento {
namespace {

using enum FormulaKind;

// Checks the table of window fields: the texts and ticks it starts with, what a tab change does to
// them, and how a command's results return from a copy. The parameterised tests run once with a
// period and once with a comma as decimal separator, and build fresh tables. Most of them alter a
// few fields, call ChangeTab and read the table back. An automatic change first steps the seeds in
// slot order and only then clears the tabs, so a seed that cannot be stepped leaves earlier seeds
// changed and the clearing undone. A manual change only clears.
constexpr Field kTabFields[] = {Field::Text1, Field::Text2, Field::Text4, Field::Text5,
                                Field::Text6, Field::Text7, Field::Text8};

// The initial seeds by TabSlot, and where one automatic tab change takes them.
constexpr std::array<const char*, kTabCount> kInitialSeeds{"91234.0", "83972.0", "98743.0", "91234.0", "93151.0",
                                                           "89633.0", "99884.0", "89999.0", "97887.0", "89633.0"};
// Entry by entry, the floor of 39/40 of the initial seed: 91234 * 39 / 40 = 88953.15 gives 88953.
// A stepped seed is written as a whole number, so one list serves both separators.
constexpr std::array<const char*, kTabCount> kDriftedSeeds{"88953", "81872", "96274", "88953", "90822",
                                                           "87392", "97386", "87749", "95439", "87392"};

// Stands for the window's captions in a tab change: one name a formula.
std::string_view Caption(FormulaKind kind) { return InfoOf(kind).cliName; }

// Takes the text by value and edits that copy, so literals written with a period can serve as
// input or expected text for either separator.
std::string WithSeparator(std::string text, char separator) {
  for (char& c : text) {
    if (c == '.') c = separator;
  }
  return text;
}

// Strip position and slot are different numberings: the first six agree, but Ln is shown at
// position 6 and stored in slot 9, which moves Sin, Cos and Tan to slots 6 to 8. Code that indexes
// a field by strip position would reach another formula's tab.
TEST(TabTable, strip_order_and_tab_slots) {
  const FormulaKind stripOrder[] = {Suma, Producto, Division, Potencia, Exp, LogDecimal, Ln, Sin, Cos, Tan};
  const int slots[] = {0, 1, 2, 3, 4, 5, 9, 6, 7, 8};
  // Has to be an ASSERT, because the loop below indexes both arrays with the same position.
  ASSERT_EQ(std::size(kFormulasInStripOrder), std::size(stripOrder));
  for (std::size_t position = 0; position < std::size(stripOrder); ++position) {
    EXPECT_EQ(kFormulasInStripOrder[position], stripOrder[position]) << "position " << position;
    EXPECT_EQ(TabSlotOf(stripOrder[position]), slots[position]) << "position " << position;
    // Checks the inverse mapping too, so a change to one direction alone fails here.
    EXPECT_EQ(KindAtSlot(slots[position]), stripOrder[position]) << "position " << position;
  }
}

class Fields : public ::testing::TestWithParam<char> {
 protected:
  char separator() const { return GetParam(); }

  // Something in every field and box that a tab change clears.
  static void FillTabs(FieldTable& fields) {
    // Stops at kTabCount, so the free formula's slot stays as it was; the tests that need it
    // filled do so themselves.
    for (int slot = 0; slot < kTabCount; ++slot) {
      for (const Field field : kTabFields) fields.SetText(field, slot, "7");
      fields.SetTicked(Input::X, slot, true);
      fields.SetTicked(Input::Y, slot, true);
    }
  }

  static void ExpectTabsCleared(const FieldTable& fields) {
    for (int slot = 0; slot < kTabCount; ++slot) {
      for (const Field field : kTabFields) {
        EXPECT_EQ(fields.Text(field, slot), "") << "field " << static_cast<int>(field) << ", slot " << slot;
      }
      EXPECT_FALSE(fields.Ticked(Input::X, slot)) << "slot " << slot;
      EXPECT_FALSE(fields.Ticked(Input::Y, slot)) << "slot " << slot;
    }
  }
};

// GoogleTest accepts only letters, digits and underscores in parameter names, so the two
// characters need names in words.
INSTANTIATE_TEST_SUITE_P(Separators, Fields, ::testing::Values('.', ','),
                         [](const ::testing::TestParamInfo<char>& separator) {
                           return separator.param == '.' ? std::string("period") : std::string("comma");
                         });

TEST_P(Fields, table_starts_as_the_window_opens) {
  const FieldTable fields(separator());
  // Text3 is read at slot 0 only, outside the loop, because it is one value shared by the tabs.
  EXPECT_EQ(fields.Text(Field::Text3, 0), "100000");
  for (int slot = 0; slot < kTabCount; ++slot) {
    // Text4 and Text5 open with a zero but are empty after a tab change, so the opening state and
    // the cleared state are not the same.
    EXPECT_EQ(fields.Text(Field::Text4, slot), WithSeparator("0.0", separator()));
    EXPECT_EQ(fields.Text(Field::Text5, slot), WithSeparator("0.0", separator()));
    EXPECT_EQ(fields.Text(Field::Sem, slot), WithSeparator(kInitialSeeds[slot], separator())) << "slot " << slot;
    for (const Field field : {Field::Text1, Field::Text2, Field::Text6, Field::Text7, Field::Text8}) {
      EXPECT_EQ(fields.Text(field, slot), "");
    }
    EXPECT_FALSE(fields.Ticked(Input::X, slot));
    EXPECT_FALSE(fields.Ticked(Input::Y, slot));
  }
}

TEST_P(Fields, automatic_tab_change_drifts_every_seed_and_clears_every_tab) {
  FieldTable fields(separator());
  // A value other than the initial 100000 shows that the change keeps this field rather than
  // resetting it.
  fields.SetText(Field::Text3, 0, "500");
  FillTabs(fields);
  ChangeTab(fields, true, Caption);
  for (int slot = 0; slot < kTabCount; ++slot) {
    // The opening seeds carry a decimal part, the stepped ones do not, so no separator is
    // substituted here.
    EXPECT_EQ(fields.Text(Field::Sem, slot), kDriftedSeeds[slot]) << "slot " << slot;
  }
  EXPECT_EQ(fields.Text(Field::Text3, 0), "500");
  ExpectTabsCleared(fields);
}

TEST_P(Fields, manual_tab_change_keeps_the_seeds_and_still_clears) {
  FieldTable fields(separator());
  FillTabs(fields);
  fields.SetText(Field::Sem, 3, "abc");  // never read in manual mode
  ChangeTab(fields, false, Caption);
  for (int slot = 0; slot < kTabCount; ++slot) {
    // The opening seeds must come back with their ".0" or ",0"; reading and rewriting them would
    // lose it.
    const std::string expected = slot == 3 ? "abc" : WithSeparator(kInitialSeeds[slot], separator());
    EXPECT_EQ(fields.Text(Field::Sem, slot), expected) << "slot " << slot;
  }
  ExpectTabsCleared(fields);
}

// The free formula is not a tab: its seed does not drift, even when it is not a number, and
// nothing of it is cleared.
TEST_P(Fields, a_tab_change_leaves_the_free_formula_alone) {
  for (const bool automatic : {true, false}) {
    // Neither seed is adapted to the separator: the free formula's seed must come back character
    // for character, whatever it holds.
    for (const char* seed : {"95137.0", "abc"}) {
      FieldTable fields(separator());
      EXPECT_EQ(fields.Text(Field::Sem, kFormulaSlot), WithSeparator("95137.0", separator()));
      EXPECT_EQ(fields.Text(Field::Formula, kFormulaSlot), "");
      fields.SetText(Field::Sem, kFormulaSlot, seed);
      fields.SetText(Field::Formula, kFormulaSlot, "x*exp(y)");
      for (const Field field : kTabFields) fields.SetText(field, kFormulaSlot, "7");
      fields.SetTicked(Input::X, kFormulaSlot, true);
      ChangeTab(fields, automatic, Caption);
      EXPECT_EQ(fields.Text(Field::Sem, kFormulaSlot), seed);
      EXPECT_EQ(fields.Text(Field::Formula, kFormulaSlot), "x*exp(y)");
      for (const Field field : kTabFields) EXPECT_EQ(fields.Text(field, kFormulaSlot), "7");
      EXPECT_TRUE(fields.Ticked(Input::X, kFormulaSlot));
      // Shows that ChangeTab really ran in the requested mode; without it, a call that did nothing
      // would pass the checks above.
      EXPECT_EQ(fields.Text(Field::Sem, 0), automatic ? "88953" : WithSeparator("91234.0", separator()));
    }
  }
}

TEST_P(Fields, one_drift_step_is_the_floor_of_39_fortieths) {
  const struct {
    const char* seed;
    const char* drifted;
  } cases[] = {{"1", "0"}, {"0", "0"}, {"40", "39"}, {"39", "38"}, {"-10", "-10"}, {"12.9", "12"}, {"1e6", "975000"}};
  for (const auto& c : cases) {
    FieldTable fields(separator());
    // Only slot 0 is replaced; the other slots keep their valid opening seeds, so the change can
    // run to its end.
    fields.SetText(Field::Sem, 0, WithSeparator(c.seed, separator()));
    ChangeTab(fields, true, Caption);
    EXPECT_EQ(fields.Text(Field::Sem, 0), c.drifted) << "seed " << c.seed;
  }
}

// From 40 downwards a step takes off exactly 1, since s / 40 is then above 0 and at most 1. The
// seed therefore falls to 0 instead of sticking at a small positive value, and 0 is a fixed point.
TEST_P(Fields, seed_91234_reaches_zero_after_329_changes_and_stays) {
  FieldTable fields(separator());
  for (int change = 1; change <= 328; ++change) ChangeTab(fields, true, Caption);
  EXPECT_EQ(fields.Text(Field::Sem, 0), "1");
  ChangeTab(fields, true, Caption);
  EXPECT_EQ(fields.Text(Field::Sem, 0), "0");
  ChangeTab(fields, true, Caption);
  EXPECT_EQ(fields.Text(Field::Sem, 0), "0");
}

TEST_P(Fields, seed_that_is_not_a_number_stops_the_change_before_any_clearing) {
  FieldTable fields(separator());
  FillTabs(fields);
  constexpr int kBadSlot = 6;  // Sin; the strip shows Ln at position 6
  fields.SetText(Field::Sem, kBadSlot, "9x");
  EXPECT_EQ(test::UserErrorMessage([&] { ChangeTab(fields, true, Caption); }),
            "La semilla de la pestaña «sin» no es un número: «9x». Mientras no se corrija, ningún cambio de "
            "pestaña avanza: cámbiela en Semilla → Manual");
  for (int slot = 0; slot < kTabCount; ++slot) {
    // Slots 0 to 5 were stepped and written before the failure, slot 6 keeps the faulty text, and
    // slots 7 to 9 still hold their opening seeds.
    const std::string expected = slot < kBadSlot    ? std::string(kDriftedSeeds[slot])
                                 : slot == kBadSlot ? std::string("9x")
                                                    : WithSeparator(kInitialSeeds[slot], separator());
    EXPECT_EQ(fields.Text(Field::Sem, slot), expected) << "slot " << slot;
    // The tabs are still full, so the seeds are processed before any clearing starts.
    EXPECT_EQ(fields.Text(Field::Text1, slot), "7");
    EXPECT_TRUE(fields.Ticked(Input::X, slot));
  }
}

// A seed pasted with control characters is quoted safely, not sent to a terminal or cut at a NUL.
TEST_P(Fields, a_seed_with_control_characters_is_quoted_safely) {
  FieldTable fields(separator());
  // The explicit length of 7 keeps the NUL and the x after it; building the string from the
  // literal alone would stop at the NUL.
  fields.SetText(Field::Sem, 0, std::string("\x1b[2J9\0x", 7));
  EXPECT_EQ(test::UserErrorMessage([&] { ChangeTab(fields, true, Caption); }),
            "La semilla de la pestaña «suma» no es un número: «\\x1b[2J9\\x00x». Mientras no se corrija, "
            "ningún cambio de pestaña avanza: cámbiela en Semilla → Manual");
}

// A caption with blanks around it, as the window's "Suma " keeps, is quoted without them.
TEST_P(Fields, a_seed_message_quotes_the_caption_without_its_blanks) {
  // Ignores the formula and returns a view of a literal, which stays valid after the call.
  const auto padded = [](FormulaKind) -> std::string_view { return " Suma  "; };
  const std::string way = ". Mientras no se corrija, ningún cambio de pestaña avanza: cámbiela en Semilla → Manual";
  const struct {
    const char* seed;
    std::string message;
  } cases[] = {
      {"9x", "La semilla de la pestaña «Suma» no es un número: «9x»" + way},
      {"1e308", "Desbordamiento al avanzar la semilla de la pestaña «Suma»: «1e308»" + way},
  };
  // The second seed is a valid number and 39/40 of it would still fit a double, yet the step must
  // report an overflow, with a message different from that for unreadable text.
  for (const auto& c : cases) {
    FieldTable fields(separator());
    fields.SetText(Field::Sem, 0, c.seed);
    EXPECT_EQ(test::UserErrorMessage([&] { ChangeTab(fields, true, padded); }), c.message);
  }
}

// What a command run on a copy of the fields changed goes back, and nothing else: a text the user
// typed meanwhile stays; after a cancel only the boxes go back.
TEST_P(Fields, a_copy_carries_every_field_and_only_its_changes_go_back) {
  FieldTable window(separator());
  window.SetText(Field::Formula, kFormulaSlot, "x*y");
  window.SetText(Field::Text1, 3, "4");
  window.SetTicked(Input::Y, kFormulaSlot, true);
  // Taken before the edits below, this snapshot is the baseline that tells the command's changes
  // from the user's.
  const FieldTable before = CopyOf(window);
  EXPECT_EQ(before.DecimalSeparator(), separator());
  EXPECT_EQ(before.Text(Field::Formula, kFormulaSlot), "x*y");
  EXPECT_EQ(before.Text(Field::Text1, 3), "4");
  EXPECT_TRUE(before.Ticked(Input::Y, kFormulaSlot));

  for (const bool boxesOnly : {false, true}) {
    SCOPED_TRACE(boxesOnly ? "boxes only" : "texts and boxes");
    // Plays the live window: it gets an edit that neither the baseline nor the command's copy
    // knows about.
    FieldTable target = window;
    target.SetText(Field::Text2, 5, "typed meanwhile");
    FieldTable after = before;
    after.SetText(Field::Text7, 3, "1.000E0");
    after.SetTicked(Input::Y, kFormulaSlot, false);
    // What goes back is the difference between before and after. Text2 in slot 5 is equal in both,
    // so the target's newer text survives; copying the whole of after would erase it.
    CopyChanges(before, after, target, boxesOnly);
    EXPECT_EQ(target.Text(Field::Text7, 3), boxesOnly ? "" : "1.000E0");
    // Expected in both modes: the command's unticking goes back even when its texts are held back.
    EXPECT_FALSE(target.Ticked(Input::Y, kFormulaSlot));
    EXPECT_EQ(target.Text(Field::Text2, 5), "typed meanwhile");
    EXPECT_EQ(target.Text(Field::Text1, 3), "4");
  }
}

}  // namespace
}  // namespace varento
