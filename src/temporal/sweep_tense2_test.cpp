// Phrase sweep of past against ahead, each reading with its counter-shapes: the same message said with a
// present or future verb, with "next"/"coming", with a past verb, with a name. Rules the answers follow:
// - "this Friday" ahead is the next Friday on or after today; told in the past ("this Friday we went out",
//   "this Friday's party was fun") it is the latest Friday not after today. A change of plan told with
//   "was" ("this Friday's party was cancelled") and a present or future verb keep it ahead.
// - "coming Friday" is the next Friday after today and "next Friday" the Friday of next week, whatever verb.
// - A verb after "and" opens a clause of its own tense: "passed the test and start training on Monday" is
//   a plan; "and started training" is told, and so is "lunch and drinks", where no verb follows "and".
// - A phrasal past ("stopped by", "came over", "popped in") governs the weekday after it; said as a plan
//   ("stop by on Friday") it reads ahead.
// - "sat" after a subject is the verb: "we sat at 3" is a clock told in the past, no Saturday.
// - An -ed word that names a kind of a thing, opening a message before a noun, describes it ("mixed doubles
//   on Saturday"): no past; a word of cooking does so only before a noun of its own ("baked goods sale"), and
//   with a subject or an object it is the verb ("we baked cookies", "baked a cake").
// - Small hours told after last night (昨晚凌晨1点, "last night at 1") are the latest such time not after
//   now: today's when it has come, else yesterday's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temporal/sweep_testutil.hpp"

// A named namespace of its own: the test files are compiled together in one unit.
namespace quorvane::temporal::sweep::tense2 {
namespace {

// A plain weekday in a plan: the next one after today.
// "this" weekday in a plan: the next one on or after today.
std::int64_t this_ahead(const Ref& r, int wd) { return next_weekday(r.day, wd, true); }
// "this weekend" in a plan: the weekend under way on a Sunday, else the next Saturday on or after today.
std::int64_t weekend_ahead(const Ref& r) { return r.weekday == 0 ? r.day - 1 : this_ahead(r, 6); }
// A weekday told in the past: the latest one not after today.
std::int64_t gone(const Ref& r, int wd) { return last_weekday(r.day, wd, true); }
// The weekday `wd` of the Monday-to-Sunday week `weeks` from the one holding the reference.
std::int64_t in_week(const Ref& r, int wd, int weeks) { return r.day - (r.weekday + 6) % 7 + 7 * weeks + (wd + 6) % 7; }

// A bare hour on a day other than today: 1 to 6 in the afternoon, 7 to 12 as said.
int bare_on_another_day(int hour) { return hour >= 1 && hour <= 6 ? hour + 12 : hour; }

// A weekday and a clock told in the past: the latest such weekday not after today, a week further back when
// no reading of the clock has come yet today (a bare hour today is its afternoon reading when that has come,
// else its morning one).
Want gone_at(const Ref& r, int wd, int hour, bool bare) {
  std::int64_t day = gone(r, wd);
  if (day == r.day) {
    const int later = bare ? bare_on_another_day(hour) : hour;
    if (later * 60 <= r.minute) return Want::at(day, later);
    if (bare && (hour % 12) * 60 <= r.minute) return Want::at(day, hour % 12);
    day -= 7;
  }
  return Want::at(day, bare ? bare_on_another_day(hour) : hour);
}

// A bare hour told in the past with no day: its latest reading not after the reference, today or yesterday.
Want last_reading(const Ref& r, int hour) {
  for (std::int64_t back = 0; back <= 1; ++back) {
    for (int h : {hour % 12 + 12, hour % 12}) {
      if (back == 1 || h * 60 <= r.minute) return Want::at(r.day - back, h);
    }
  }
  return Want::none();
}

// A clock in the small hours told after last night: the latest such time not after the reference.
Want small_hours_gone(const Ref& r, int hour) { return Want::at(hour * 60 <= r.minute ? r.day : r.day - 1, hour); }

std::string en(int wd) { return kEnWeekdays[static_cast<std::size_t>(wd)]; }
std::string zh(const char* word, int wd) { return std::string(word) + kZhWeekdayDigits[static_cast<std::size_t>(wd)]; }

// One of a few phrasings, turned with the reference and the weekday so that each meets every weekday.
template <std::size_t N>
const char* pick(const Ref& r, int wd, const char* const (&words)[N]) {
  return words[turn(r, wd, N)];
}

constexpr const char* kEvents[] = {"meeting", "party", "game", "class", "team lunch", "book club"};

std::vector<Pattern> patterns() {
  std::vector<Pattern> p;

  // --- "this X's" event told with was/were, and its counter-shapes --------------------------------------
  p.push_back({"this-weekdays-event-was", [](const Ref& r) {
                 std::vector<Case> out;
                 constexpr const char* kVerdicts[] = {"was great",   "was so much fun", "wasn't great",
                                                      "was a blast", "was long",        "was really good"};
                 for (int wd : weekdays_for(r)) {
                   const Want want = Want::date(gone(r, wd));
                   const std::string event = pick(r, wd, kEvents);
                   out.push_back({"en", "this " + en(wd) + "'s " + event + " " + pick(r, wd + 1, kVerdicts), want});
                   out.push_back({"en", "this " + en(wd) + "’s " + event + " was amazing!", want});
                   out.push_back({"en", "honestly this " + en(wd) + "'s games were boring", want});
                   out.push_back({"en", "this " + en(wd) + "'s meeting was at 3pm", gone_at(r, wd, 15, false)});
                   out.push_back({"en", "this " + en(wd) + "'s meeting was at 9", gone_at(r, wd, 9, true)});
                 }
                 out.push_back({"en", "this weekend's trip was great", Want::date(gone(r, 6))});
                 // Asked with "was" before it, and with noise around: the same reading.
                 constexpr const char* kNoisy[] = {"was this {}'s party fun?", "this {}'s party was fun lol",
                                                   "ok this {}'s party was fun!!", "this {}'s party was fun 🎉",
                                                   "haha this {}'s party was fun"};
                 for (int wd : weekdays_for(r)) {
                   std::string text = pick(r, wd, kNoisy);
                   text.replace(text.find("{}"), 2, en(wd));
                   out.push_back({"en", text, Want::date(gone(r, wd))});
                 }
                 return out;
               }});
  p.push_back(
      {"this-weekdays-event-ahead", [](const Ref& r) {
         // A present or future verb, or a change of plan told with "was": the event is still ahead.
         std::vector<Case> out;
         constexpr const char* kChanges[] = {"was cancelled",   "was postponed",          "was moved",
                                             "was pushed back", "was supposed to be fun", "was rescheduled"};
         for (int wd : weekdays_for(r)) {
           const std::int64_t day = this_ahead(r, wd);
           const std::string event = pick(r, wd, kEvents);
           out.push_back({"en", "this " + en(wd) + "'s " + event + " is at 3pm", Want::at(day, 15)});
           out.push_back({"en", "this " + en(wd) + "'s " + event + " will be great", Want::date(day)});
           out.push_back({"en", "this " + en(wd) + "'s " + event + " " + pick(r, wd + 2, kChanges), Want::date(day)});
           out.push_back({"en", "this " + en(wd) + "'s party is going to be great", Want::date(day)});
           out.push_back({"en", "was this " + en(wd) + "'s party cancelled?", Want::date(day)});
           out.push_back({"en", "can't wait for this " + en(wd) + "'s game", Want::date(day)});
         }
         out.push_back({"en", "this weekend's trip is going to be great", Want::date(weekend_ahead(r))});
         return out;
       }});
  p.push_back({"week-words-against-verbs", [](const Ref& r) {
                 // "this" yields to the verb that governs it; "coming" and "next" say the week themselves.
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   out.push_back({"en", "this " + en(wd) + " we went to the gym", Want::date(gone(r, wd))});
                   out.push_back({"en", "the meeting this " + en(wd) + " was great", Want::date(gone(r, wd))});
                   out.push_back({"en", "this " + en(wd) + " we go to the gym", Want::date(this_ahead(r, wd))});
                   out.push_back({"en", "coming " + en(wd) + " we went over the plan", Want::date(ahead(r, wd))});
                   out.push_back({"en", "this coming " + en(wd) + "'s party was cancelled", Want::date(ahead(r, wd))});
                   out.push_back({"en", "next " + en(wd) + "'s meeting was moved", Want::date(in_week(r, wd, 1))});
                   out.push_back({"zh-Hans", "这" + zh("周", wd) + "我们去了公园", Want::date(in_week(r, wd, 0))});
                   out.push_back({"zh-Hans", "这" + zh("周", wd) + "的会很成功", Want::date(in_week(r, wd, 0))});
                   out.push_back({"zh-Hans", "下" + zh("周", wd) + "我们去公园", Want::date(in_week(r, wd, 1))});
                   out.push_back({"zh-Hant", "這" + zh("週", wd) + "我們去了公園", Want::date(in_week(r, wd, 0))});
                   out.push_back({"zh-Hant", "下" + zh("週", wd) + "的會議改了時間", Want::date(in_week(r, wd, 1))});
                 }
                 return out;
               }});
  p.push_back(
      {"names-beside-week-words", [](const Ref& r) {
         // A name spelt like a past verb tells nothing.
         std::vector<Case> out;
         for (int wd : weekdays_for(r)) {
           out.push_back({"en", "drinks at the Landed Gentry this " + en(wd), Want::date(this_ahead(r, wd))});
           out.push_back(
               {"en", "dinner at Seasoned Kitchen this " + en(wd) + " at 7pm", Want::at(this_ahead(r, wd), 19)});
           out.push_back({"en", "this " + en(wd) + "'s gig at the Crooked Tree", Want::date(this_ahead(r, wd))});
         }
         return out;
       }});

  // --- A verb after "and" opens a clause of its own tense -----------------------------------------------
  p.push_back(
      {"and-present-verb-plan", [](const Ref& r) {
         std::vector<Case> out;
         constexpr const char* kDone[] = {"I passed the test", "we finished the move",  "I quit my job",
                                          "she graduated",     "I handed in my notice", "we signed the lease"};
         constexpr const char* kNext[] = {"start training", "start work", "begin the new one",
                                          "fly out",        "move in",    "head home"};
         for (int wd : weekdays_for(r)) {
           const std::string done = pick(r, wd, kDone);
           out.push_back({"en", done + " and " + pick(r, wd + 1, kNext) + " on " + en(wd), Want::date(ahead(r, wd))});
           out.push_back(
               {"en", "I passed the test and start training on " + en(wd) + " at 9am", Want::at(ahead(r, wd), 9)});
           out.push_back({"en", "she quit and starts her new job on " + en(wd), Want::date(ahead(r, wd))});
           // 了 closes the deed; the plan after it is a clause of its own.
           out.push_back({"zh-Hans", "我考完试了" + zh("周", wd) + "开始训练", Want::date(ahead(r, wd))});
           out.push_back({"zh-Hant", "我考完試了" + zh("週", wd) + "開始訓練", Want::date(ahead(r, wd))});
         }
         return out;
       }});
  p.push_back({"and-past-verb-or-noun-told", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const Want want = Want::date(gone(r, wd));
                   out.push_back({"en", "I passed the test and started training on " + en(wd), want});
                   out.push_back({"en", "I passed the test and then started training on " + en(wd), want});
                   out.push_back({"en", "I had lunch and drinks on " + en(wd), want});
                   out.push_back({"en", "I bought bread and milk on " + en(wd), want});
                   out.push_back({"en", "we went to Paris and London on " + en(wd), want});
                 }
                 return out;
               }});

  // --- A phrasal past governs the weekday after it -------------------------------------------------------
  p.push_back({"phrasal-past-visit", [](const Ref& r) {
                 std::vector<Case> out;
                 constexpr const char* kWho[] = {"she", "my sister", "he", "they", "Tom", "the neighbours"};
                 constexpr const char* kVisits[] = {"stopped by", "came over",  "dropped in", "popped by",
                                                    "swung by",   "dropped by", "popped in",  "came by"};
                 for (int wd : weekdays_for(r)) {
                   const std::string who = pick(r, wd, kWho);
                   for (const char* v : kVisits) {
                     out.push_back({"en", who + " " + v + " on " + en(wd), Want::date(gone(r, wd))});
                   }
                   out.push_back({"en", "she stopped by on " + en(wd) + " at 4pm", gone_at(r, wd, 16, false)});
                 }
                 return out;
               }});
  p.push_back({"phrasal-visit-plans", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const Want want = Want::date(ahead(r, wd));
                   out.push_back({"en", "stop by on " + en(wd), want});
                   out.push_back({"en", "can you swing by on " + en(wd) + "?", want});
                   out.push_back({"en", "she'll come over on " + en(wd), want});
                   out.push_back({"en", "pop by on " + en(wd) + " at 3pm", Want::at(ahead(r, wd), 15)});
                   out.push_back({"en", "he is dropping in on " + en(wd), want});
                 }
                 return out;
               }});

  // --- "sat" after a subject is the verb ----------------------------------------------------------------
  p.push_back({"sat-after-subject", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int h : {3, 4, 8, 10}) {
                   out.push_back({"en", "I sat at " + std::to_string(h), last_reading(r, h)});
                   out.push_back({"en", "we just sat at " + std::to_string(h), last_reading(r, h)});
                   out.push_back({"en", "they sat down at " + std::to_string(h), last_reading(r, h)});
                 }
                 for (int wd : weekdays_for(r)) {
                   out.push_back({"en", "we sat outside on " + en(wd), Want::date(gone(r, wd))});
                   out.push_back({"en", "I sat next to her on " + en(wd), Want::date(gone(r, wd))});
                 }
                 return out;
               }});
  p.push_back({"sat-as-saturday", [](const Ref& r) {
                 // Saturday ahead at the bare hour's afternoon reading.
                 std::vector<Case> out;
                 const std::int64_t sat = ahead(r, 6);
                 out.push_back({"en", "see you sat at 3", Want::at(sat, 15)});
                 out.push_back({"en", "free sat at 4?", Want::at(sat, 16)});
                 out.push_back({"en", "I can do sat at 3", Want::at(sat, 15)});
                 out.push_back({"en", "we could meet Sat at 2", Want::at(sat, 14)});
                 out.push_back({"en", "Sat at 3pm works", Want::at(sat, 15)});
                 return out;
               }});

  // --- An -ed word before a noun describes it -----------------------------------------------------------
  p.push_back({"ed-adjective-opening", [](const Ref& r) {
                 std::vector<Case> out;
                 constexpr const char* kKinds[] = {"mixed doubles",     "baked goods sale", "grilled cheese night",
                                                   "canned food drive", "guided tour",      "roasted veg workshop"};
                 for (int wd : weekdays_for(r)) {
                   const std::string kind = pick(r, wd, kKinds);
                   out.push_back({"en", kind + " on " + en(wd), Want::date(ahead(r, wd))});
                   out.push_back({"en", "mixed doubles on " + en(wd) + " at 10", Want::at(ahead(r, wd), 10)});
                   out.push_back({"en", "Mixed doubles on " + en(wd) + " at 10am", Want::at(ahead(r, wd), 10)});
                 }
                 return out;
               }});
  p.push_back({"ed-verb-told", [](const Ref& r) {
                 std::vector<Case> out;
                 for (int wd : weekdays_for(r)) {
                   const Want want = Want::date(gone(r, wd));
                   out.push_back({"en", "I mixed the paint on " + en(wd), want});
                   out.push_back({"en", "we baked cookies on " + en(wd), want});
                   out.push_back({"en", "baked a cake on " + en(wd), want});
                   out.push_back({"en", "baked cookies on " + en(wd), want});
                   out.push_back({"en", "Shared dinner with the team on " + en(wd), want});
                   out.push_back({"en", "we played mixed doubles on " + en(wd), want});
                   out.push_back({"en", "she grilled burgers on " + en(wd), want});
                 }
                 return out;
               }});

  // --- Small hours told after last night ----------------------------------------------------------------
  p.push_back({"small-hours-after-last-night", [](const Ref& r) {
                 return std::vector<Case>{
                     {"zh-Hans", "昨晚凌晨1点才睡", small_hours_gone(r, 1)},
                     {"zh-Hans", "昨晚凌晨三点还在加班", small_hours_gone(r, 3)},
                     {"zh-Hans", "我们昨晚玩到凌晨4点", small_hours_gone(r, 4)},
                     {"zh-Hant", "昨晚凌晨三點還在加班", small_hours_gone(r, 3)},
                     {"zh-Hant", "昨晚凌晨1點才瞓", small_hours_gone(r, 1)},
                     {"en", "last night at 1", small_hours_gone(r, 1)},
                     {"en", "I went to bed last night at 3am", small_hours_gone(r, 3)},
                 };
               }});
  p.push_back({"small-hours-other-nights", [](const Ref& r) {
                 // Tonight's small hours are still ahead; yesterday's were the day before.
                 return std::vector<Case>{
                     {"zh-Hans", "今晚凌晨1点", Want::at(r.day + 1, 1)},
                     {"zh-Hans", "昨天凌晨三点", Want::at(r.day - 1, 3)},
                     {"zh-Hant", "今晚凌晨三點", Want::at(r.day + 1, 3)},
                     {"zh-Hans", "昨晚十点还在加班", Want::at(r.day - 1, 22)},
                 };
               }});
  return p;
}

TEST(Sweep, PastOrAheadWithItsCounterShapes) {
  report(run(patterns()), [](const std::string& m) { ADD_FAILURE() << m; });
}

}  // namespace
}  // namespace quorvane::temporal::sweep::tense2
