// News-style sentences told in the past tense: "Officials said Monday that ...", "The strike began on
// January 14.", "他周三表示", "该公司2月3日发布公告". A weekday, month-day or day of the month said without a
// year in the same clause as a past verb of a short closed list, with no word of a future, a plan or a request
// before it in its sentence or after it in its own clause, is its last occurrence on or before the reference
// day; a later clause ("... that the bill would pass", ", a week ahead of the summit", 表示将…) does not bear on
// it. Everything else keeps the forward reading, so the signal is kept narrow: the verb must sit beside the
// date, with at most its object or an amount between ("rose 2% on Thursday").
#include <algorithm>
#include <array>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

#include "temporal/calendar.hpp"
#include "temporal/extract/internal.hpp"
#include "temporal/holidays.hpp"

namespace quorvane::temporal::extract::detail {

namespace {

// Past forms only (no word that is also a present form: "hit", "set", "read", "put").
constexpr std::string_view kEnPast[] = {
    "said", "told", "announced", "reported", "began", "started", "ended", "died", "arrived", "released",
    "launched", "opened", "closed", "met", "held", "signed", "voted", "rose", "fell", "dropped", "filed",
    "won", "lost", "added", "noted", "wrote", "posted", "published", "confirmed", "revealed", "denied",
    "warned", "unveiled", "issued", "resigned", "landed", "departed", "visited", "killed", "attacked",
    "arrested", "approved", "ruled", "sued", "crashed", "collapsed", "erupted", "struck", "surged",
    "jumped", "climbed", "slipped", "gained", "declined", "tumbled", "completed", "finished", "delivered",
    "sent", "received", "sold", "bought", "paid", "testified", "elected", "appointed", "happened", "occurred",
    "spoke", "returned", "injured", "detained", "charged", "sentenced", "found", "taken", "seen", "shot",
    "acquired", "founded", "raised", "lowered", "slashed", "hiked", "reached", "soared", "plunged", "rallied",
    "fined", "ordered", "rejected", "passed", "cancelled", "canceled", "suspended", "banned"};
// Words of a future, a plan, a wish, a condition or a request: any of them before the date in its sentence, or
// after it in its clause, keeps the forward reading ("remind me Monday that the report was released", "I said
// I'd call Monday").
constexpr std::string_view kEnFuture[] = {
    "will", "shall", "would", "wo", "going", "gonna", "remind", "reminder", "schedule", "scheduled", "book",
    "set", "plan", "plans", "planned", "planning", "next", "tomorrow", "tonight", "upcoming", "coming", "soon",
    "later", "want", "wants", "need", "needs", "must", "should", "please", "let", "can", "could", "may",
    "might", "expect", "expects", "expected", "due", "slated", "supposed", "postponed", "delayed",
    "rescheduled", "moved", "pushed", "until", "till", "by", "before", "every", "each", "be", "is", "are",
    "am", "get", "gets", "getting", "make", "have", "has", "if", "whether", "when", "hope", "intend",
    "intends", "aim", "try", "remember", "don", "do", "ask", "tell", "ll", "d", "?", "mondays", "tuesdays",
    "wednesdays", "thursdays", "fridays", "saturdays", "sundays", "weekly", "deadline"};
// The word after the date must not make the date the subject of what follows ("She said Friday works").
constexpr std::string_view kEnAfterBad[] = {"is",    "was",   "are",   "were",   "works", "work",  "worked",
                                            "would", "will",  "suits", "should", "could", "might", "sounds",
                                            "looks", "seems", "be",    "s",      "'"};
constexpr std::string_view kEnSpeech[] = {"said", "told", "announced", "reported", "added", "noted", "wrote",
                                          "confirmed", "revealed", "denied", "warned", "testified", "approved"};
// Verbs after which a clause of what was told or found may follow without "that": an object of more than a
// word after them is that clause ("said talks resume on Wednesday"); verbs that announce take a noun of two
// ("announced new rules on Tuesday").
constexpr std::string_view kEnTelling[] = {"said", "told", "added", "noted", "wrote", "confirmed", "denied",
                                           "warned", "testified", "found"};
constexpr std::string_view kEnAnnouncing[] = {"announced", "reported", "revealed", "posted", "published"};
constexpr std::string_view kEnToldNext[] = {"that", "it", "he", "she", "they", "its", "his", "their", "in",
                                            "during", "after", "following"};
constexpr std::string_view kEnDet[] = {"the", "a", "an", "its", "his", "her", "their", "our", "for", "with"};
constexpr std::string_view kEnSubject[] = {"i", "you", "he", "she", "we", "they", "it", "that", "this",
                                           "there", "and", "but", "to", "which", "who", "what"};

// A told verb reaches a date only within its sentence; emoji or laughter between them part the two as a sentence
// end does ("dinner tomorrow at 7 😂 I was so tired"). A period inside a number ("rose 2.5%") ends no sentence.
bool sentence_end_at(const std::vector<Token>& toks, std::size_t i) {
  const Token& t = toks[i];
  if (!sentence_mark(t) && !t.noise_mark) return false;
  return !(t.norm == "." && !t.space_before && i > 0 && i + 1 < toks.size() && toks[i - 1].kind == TokKind::Num &&
           toks[i + 1].kind == TokKind::Num && !toks[i + 1].space_before);
}

// How far from the date the sentence or clause is read, in tokens each way: a run-on text holding many
// dates costs each of them this much at most, not the whole text.
constexpr std::size_t kReach = 48;

// "closed", "opened", "cancelled" also write a notice of a state to come ("Office closed on Friday",
// "Flights cancelled on Monday"): they count as past only after was/were or in a sentence that opens with an
// article or a pronoun, as told events do.
constexpr std::string_view kEnStateVerb[] = {"closed", "opened", "cancelled", "canceled", "suspended", "banned"};
// Words after which a state verb is a state that holds ("stays closed", "will be closed"), not an event.
constexpr std::string_view kEnStateLink[] = {"stays", "stay", "remains", "remain", "is", "are", "be",
                                             "been", "being", "gets", "get", "keeps", "s", "m", "re"};
constexpr std::string_view kEnOpener[] = {"the", "a", "an", "its", "his", "her", "their", "our", "my",
                                          "he", "she", "they", "we", "i", "it", "on"};
// Past forms that are also present forms ("The central bank cut rates", "Oil hit a record"): past only after
// a subject that would make the present form end in -s, a singular pronoun or a name or noun that does not.
constexpr std::string_view kEnPastBare[] = {"cut", "hit", "shut", "quit", "beat"};
constexpr std::string_view kEnNotSubject[] = {
    "i",      "you",     "we",    "they",  "to",        "and",      "or",        "not",  "also", "just",
    "always", "usually", "often", "never", "sometimes", "normally", "typically", "then", "who",  "which",
    "that",   "this",    "these", "those", "let",       "lets",     "s",         "'"};
// Words that open a clause of its own after the date: what a future word there says does not bear on the
// date ("said on Friday that the bill would pass", "began on March 2, a week before the summit").
constexpr std::string_view kEnClauseAfter[] = {"that", "which", "who", "where", "while", "whereas", "although",
                                               "though", "because", "as", "and", "but", "so", "ahead", "before",
                                               "after", "following", "amid", "despite", "since", ",", "-", "(",
                                               ":"};
// The subject of a told clause right after "said on Friday": "said on Friday he would resign".
constexpr std::string_view kEnToldSubject[] = {"that", "it", "he", "she", "they", "i", "we", "you"};
// Between a past verb and its date, an object or an amount ("rose 2% on", "signed the deal on", "cut rates
// by a quarter point on"): prepositions end it, so that "on" is not read off a noun it belongs to ("sent
// the agenda for the meeting on Monday"); "by", "from", "to" stand in it only before an amount.
constexpr std::string_view kEnPrep[] = {"for", "with", "about", "of", "at", "in", "into", "onto", "from", "to",
                                        "by", "after", "before", "during", "until", "till", "than", "like",
                                        "over", "under", "per", "against", "between", "on", "since", "within",
                                        "without", "toward", "towards", "across", "through", "around"};
constexpr std::string_view kEnAmountPrep[] = {"by", "from", "to", "for"};
constexpr std::string_view kEnAmountLead[] = {"a", "an", "half", "about", "nearly", "almost", "roughly",
                                              "some", "over", "more", "less"};
constexpr std::size_t kTenseObjectReach = 8;

// "by" before an amount is a size ("cut rates by a quarter point"), not a deadline.
bool amount_prep(const std::vector<Token>& toks, std::size_t k, std::size_t end) {
  if (!in(kEnAmountPrep, toks[k].norm) || k + 1 >= end) return false;
  const Token& t = toks[k + 1];
  return t.kind == TokKind::Num || currency_sign(t) || is_number_word(t) || in(kEnAmountLead, t.norm);
}

// Words before an -ed word that make it describe a noun ("the renovated gym", "a supervised session", "our
// newly opened shop"): an article or a possessive.
constexpr std::string_view kChatDet[] = {"a",    "an",  "the",  "my",    "your",  "our",   "their",
                                         "his",  "her", "its",  "this",  "these", "those", "every",
                                         "each", "some", "any", "another"};

// Travel said as under way: a time after it is when it ends, still to come.
constexpr std::string_view kChatOnTheWay[] = {"arriving", "heading", "leaving", "landing", "departing",
                                              "boarding", "reaching"};
// Whether the word at k, spelt like a past verb, is no verb here: a capitalised word inside a sentence is a
// name ("dinner at the Met", "drinks with Landed Gentry") unless the words before are in capitals too; an
// -ed word after an article or a possessive, past at most two adverbs in -ly, describes the noun after it
// ("the renovated gym", "a newly opened cafe").
bool names_or_describes(const std::vector<Token>& toks, std::size_t k) {
  if (k == 0) return false;
  const Token& prev = toks[k - 1];
  if (toks[k].upper && prev.kind == TokKind::Word && !prev.upper) return true;
  // "100 mb left", "only 1 left": what remains, no leaving.
  if (toks[k].norm == "left" &&
      (prev.kind == TokKind::Num || (k >= 2 && prev.kind == TokKind::Word && toks[k - 2].kind == TokKind::Num))) {
    return true;
  }
  std::size_t j = k;
  while (j > 0 && j + 2 > k && toks[j - 1].kind == TokKind::Word && toks[j - 1].norm.size() >= 4 &&
         toks[j - 1].norm.ends_with("ly")) {
    --j;
  }
  return j > 0 && toks[j - 1].kind == TokKind::Word && in(kChatDet, toks[j - 1].norm);
}

bool chat_clause_opens(const std::vector<Token>& toks, std::size_t j);
bool chat_boundary(const std::vector<Token>& toks, std::size_t i);

bool past_word_near(const std::vector<Token>& toks, std::size_t tb, std::size_t te);

// "won't": "won" is will not before "'t".
bool will_not(const std::vector<Token>& toks, std::size_t k) {
  return toks[k].norm == "won" && k + 2 < toks.size() && punct_is(toks[k + 1], "'") && toks[k + 2].norm == "t";
}

// Whether the date [tb, te) is said as still ahead ("tmrw 11am", "next friday"): no deed told after its comma is of
// that day ("tmrw 11am, sold 25 tickets today").
bool said_ahead(const std::vector<Token>& toks, std::size_t tb, std::size_t te) {
  for (std::size_t k = tb; k < te; ++k) {
    if (word_in(toks[k], {"tomorrow", "tmrw", "tmr", "tmw", "tomoz", "tonight", "tonite", "next", "coming", "upcoming"})) {
      return true;
    }
  }
  return false;
}

bool past_en(const std::vector<Token>& toks, std::size_t tb, std::size_t te) {
  if (!past_word_near(toks, tb, te)) return false;
  // The sentence around the date; a period inside the date ("Feb. 3") belongs to the date.
  auto [sb, se] = clause_around(toks, tb, te, kReach, [&](std::size_t i) { return sentence_end_at(toks, i); });
  if (se < toks.size() && toks[se].norm == "?") return false;
  const auto future_at = [&](std::size_t i) { return in(kEnFuture, toks[i].norm) && !amount_prep(toks, i, se); };
  // Words of a future or a request before the date count in the whole sentence ("I said I'd call Monday",
  // "remind me on Tuesday that ..."); after it only up to the end of the date's clause.
  for (std::size_t i = sb; i < tb; ++i) {
    if (future_at(i)) return false;
  }
  if (te < se && in(kEnAfterBad, toks[te].norm)) return false;
  const auto bare_subject_ok = [&](std::size_t s) {
    if (s < sb || toks[s].kind != TokKind::Word) return false;
    const Norm& w = toks[s].norm;
    if (word_in(toks[s], {"he", "she", "it"})) return true;
    if (w.size() < 2 || w.back() == 's' || in(kEnNotSubject, w) || in(kEnFuture, w) || in(kEnSubject, w) ||
        in(kEnDet, w) || in(kEnPrep, w)) {
      return false;
    }
    return toks[s].upper || (s > sb && in(kEnDet, toks[s - 1].norm)) || (s > sb + 1 && in(kEnDet, toks[s - 2].norm));
  };
  // `subject`: where the subject of a verb at k ends when it is not the token before it (a verb after the
  // date: "The Fed on Wednesday cut rates").
  const auto past_at = [&](std::size_t k, std::size_t subject) {
    if (names_or_describes(toks, k)) return false;
    if (in(kEnPastBare, toks[k].norm)) return subject > sb && bare_subject_ok(subject - 1);
    if (!in(kEnPast, toks[k].norm) || will_not(toks, k)) return false;
    if (!in(kEnStateVerb, toks[k].norm)) return true;
    if (k > sb && (toks[k - 1].norm == "was" || toks[k - 1].norm == "were")) return true;
    // "The bridge stays closed on Friday": a state said in the present, no event.
    if (k > sb && in(kEnStateLink, toks[k - 1].norm)) return false;
    return in(kEnOpener, toks[sb].norm);
  };
  // The date's own "on" or "at" ("at 06:00 GMT on March 2") ties it to the verb as "on" before it does.
  const bool own_on = (toks[tb].norm == "on" || toks[tb].norm == "at") && tb + 1 < te;
  // The end of the date's clause: future words after it belong to another clause.
  std::size_t ce = te;
  while (ce < se && !in(kEnClauseAfter, toks[ce].norm)) ++ce;
  bool linked = false;
  bool speech_on = false;  // "said on Friday": a told clause may follow without "that"
  // The verb before the date: "said Monday", "began on January 14", "reported results on Feb. 3",
  // "filed for bankruptcy on April 28", "rose 2% on Thursday".
  const bool on = own_on || (tb > sb && toks[tb - 1].norm == "on");
  const std::size_t i = on && !own_on ? tb - 1 : tb;
  // "The doctor said Tuesday" names the day told, "Officials said Monday that ..." the day of telling: a bare
  // date after a verb of telling counts only when the told clause follows it.
  const bool told_next = te < se && in(kEnToldNext, toks[te].norm);
  if (i > sb && past_at(i - 1, i - 1)) {
    const bool speech = in(kEnSpeech, toks[i - 1].norm);
    if (speech && !on && !told_next) return false;
    linked = true;
    speech_on = on && speech;
  } else {
    // An object or an amount between the verb and the date; without "on", only an amount ("Shares rose 3%
    // Thursday"), and a verb of telling only with its told clause after the date ("told reporters Tuesday
    // that ...").
    bool amount = false;
    std::size_t words = 0;  // words of the object, articles and amounts left out
    for (std::size_t k = i; k > sb && i - k < kTenseObjectReach; --k) {
      const Token& t = toks[k - 1];
      // "finished work pick me up at 8": a clause of its own opens between the verb and the date;
      // "landed heading home at 8": the date is the end of the way.
      // "she sent me 5 photos meeting monday": what the verb counted ends its clause.
      if ((k - 1 > sb && chat_clause_opens(toks, k - 1)) || in(kChatOnTheWay, t.norm) ||
          (k < i && chat_boundary(toks, k - 1))) {
        break;
      }
      if (k < i && past_at(k - 1, k - 1)) {
        if (!on && !amount) break;
        if ((in(kEnTelling, t.norm) && words > 1) || (in(kEnAnnouncing, t.norm) && words > 2)) break;
        if (in(kEnSpeech, t.norm) && !on && !told_next) break;
        linked = true;
        speech_on = on && in(kEnSpeech, t.norm);
        break;
      }
      if (t.kind == TokKind::Num) {
        amount = true;
        continue;
      }
      if (t.kind == TokKind::Punct) {
        if (t.norm == "%" || t.norm == "$" || (t.norm == "." && k > sb + 1 && toks[k - 2].kind == TokKind::Num) ||
            (t.norm == "-" && !t.space_before)) {
          continue;
        }
        break;
      }
      if (t.kind == TokKind::Other && (t.norm == "€" || t.norm == "£" || t.norm == "¥")) continue;
      if (t.kind != TokKind::Word || in(kEnSubject, t.norm) || in(kEnPast, t.norm)) break;
      if (in(kEnPrep, t.norm)) {
        if (amount_prep(toks, k - 1, i)) continue;
        // The verb's own preposition: "filed for bankruptcy on", "arrived in Paris on".
        if (k > sb + 1 && past_at(k - 2, k - 2) && !in(kEnTelling, toks[k - 2].norm)) continue;
        // "a third of its value", "5% of its shares"
        if (t.norm == "of" && k > sb + 1 &&
            (toks[k - 2].kind == TokKind::Num || is_number_word(toks[k - 2]) || toks[k - 2].norm == "%")) {
          continue;
        }
        break;
      }
      if (in(kEnFuture, t.norm)) break;
      if (is_number_word(t)) {
        amount = true;
      } else if (!in(kEnDet, t.norm) && !in(kEnAmountLead, t.norm)) {
        ++words;
      }
    }
  }
  // The verb after the date: "Officials on Monday said", "The Fed on Wednesday cut rates".
  if (!linked && te < se && past_at(te, tb)) {
    linked = true;
    if (in(kEnSpeech, toks[te].norm)) ce = std::min(ce, te + 1);
  }
  // "On Monday, the company said": the verb after the comma, with no future word before it.
  if (!linked && (tb == sb || (tb == sb + 1 && toks[sb].norm == "on")) && te < se && toks[te].norm == "," &&
      !said_ahead(toks, tb, te)) {
    for (std::size_t k = te + 1; k < se && k <= te + 5; ++k) {
      if (toks[k].kind != TokKind::Word || in(kEnSubject, toks[k].norm) || future_at(k)) break;
      if (past_at(k, k)) {
        linked = true;
        break;
      }
    }
  }
  if (!linked) return false;
  // "said on Friday he would resign": the told clause starts at its subject.
  if (speech_on && te < ce && in(kEnToldSubject, toks[te].norm)) ce = te;
  for (std::size_t k = te; k < ce; ++k) {
    if (future_at(k)) return false;
  }
  return true;
}

// Chat: "I met him on Tuesday", "we flew back on May 3", "the parcel came Thursday evening", "what did we
// order on the 2nd?". A past verb in the date's own clause, with no word of a future, a plan, an arrangement,
// a habit or the present anywhere in that clause, makes the date its last occurrence; questions count. The
// clause ends at a comma, a sentence end or a joining word ("but", "so", "and I ..."): "I met him on Tuesday
// but I'll see him again on Friday" reads Friday forward. A past verb that arranges something later ("I
// booked a table for Friday", "we agreed to meet on the 5th") keeps the forward reading, and so does a date
// after "for", "by", "until" and the like, or one that belongs to an infinitive ("told him to come Friday").
constexpr std::string_view kChatPast[] = {
    "met", "came", "went", "flew", "got", "sent", "paid", "bought", "saw", "had", "did", "made", "took", "gave",
    "left", "ate", "drank", "drove", "rode", "spoke", "told", "said", "heard", "felt", "found", "lost", "won",
    "wrote", "sold", "spent", "slept", "woke", "thought", "brought", "caught", "taught", "sang", "swam", "ran",
    "began", "broke", "chose", "forgot", "froze", "knew", "threw", "wore", "stole", "kept", "built", "lent",
    "fell", "held", "stood", "sat", "led", "fed", "shook", "tore", "grew", "drew", "blew", "hung", "stuck",
    "became", "overslept", "was", "were", "wasn", "weren", "didn", "gotten", "been", "done", "seen", "gone",
    "eaten", "taken", "given", "spent", "arrived", "fled", "bled", "dug", "bit", "hid", "rang", "sank", "shot",
    "fought", "bent", "dealt", "burnt", "learnt", "dreamt", "snuck", "sped", "swung", "ground"};
// Words ending in "ed" that are no past verb, or whose past reading is a state or a plan.
constexpr std::string_view kChatNotEd[] = {
    "need", "bed", "red", "wed", "shed", "ted", "fred", "ned", "speed", "seed", "feed", "weed", "deed", "breed",
    "greed", "heed", "reed", "indeed", "proceed", "succeed", "exceed", "hundred", "sacred", "naked", "wicked",
    "kindred", "hatred", "shred", "sled", "bored", "tired", "excited", "interested", "worried", "scared",
    "married", "engaged", "closed", "used", "supposed", "expected", "advanced", "limited", "detailed",
    "related", "based", "beloved", "crowded", "packed", "booked", "scheduled", "planned", "reserved",
    "arranged", "agreed", "promised", "moved", "pushed", "postponed", "rescheduled", "delayed", "decided",
    "intended", "hoped", "invited", "confirmed", "wanted", "needed", "required", "allowed", "ed", "red",
    // Words that name a kind of event far more often than they tell one ("guided tour", "supervised session").
    "guided", "supervised", "catered", "themed", "ticketed", "sponsored", "televised", "assisted", "seated",
    "discounted", "subsidized", "subsidised", "heated", "unlimited", "certified", "accredited", "licensed",
    "provided", "included",
    // Names that end like a past verb.
    "alfred", "jared", "ahmed", "mohammed", "winifred", "manfred", "siegfried", "mildred", "wilfred"};
// Words of a future, a plan, an arrangement, a wish, a request, a habit or the present: anywhere in the
// date's clause they keep the forward reading.
constexpr std::string_view kChatForward[] = {
    "will", "shall", "would", "wo", "ll", "d", "going", "gonna", "gotta", "wanna", "want", "wants", "wanted",
    "need", "needs", "must", "should", "can", "could", "may", "might", "please", "let", "lets", "remind",
    "reminder", "reminded", "tomorrow", "tonight", "next", "upcoming", "coming", "soon", "later", "plan", "plans",
    "planning", "planned", "schedule", "scheduled", "book", "booked", "booking", "reserve", "reserved", "set",
    "arrange", "arranged", "agree", "agreed", "promise", "promised", "move", "moved", "push", "pushed",
    "postpone", "postponed", "reschedule", "rescheduled", "delay", "delayed", "decide", "decided", "intend",
    "intended", "hope", "hoped", "expect", "expected", "supposed", "due", "invite", "invited", "every", "each",
    "usually", "always", "often", "normally", "typically", "generally", "sometimes", "used", "is", "are", "am",
    "be", "m", "re", "ve", "do", "does", "don", "doesn", "have", "has", "if", "unless", "whether", "until",
    "till", "mondays", "tuesdays", "wednesdays", "thursdays", "fridays", "saturdays", "sundays",
    "weekly", "weekdays", "weekends", "again", "still", "yet", "invite", "invitation", "invites", "ticket",
    "tickets", "reservation", "reservations", "booking", "bookings", "table", "slot", "slots", "seats", "hoping",
    "wondering", "thinking", "meant", "forward", "rematch"};
// Bare verbs that after "and" open a clause of their own, in the present: "passed the test and start
// training on Monday" tells a plan after the deed. Words that are often nouns after "and" ("drinks", "work",
// "train", "drive") are left out, so "lunch and drinks on Friday" stays one clause.
constexpr std::string_view kChatAndPresent[] = {
    "start", "begin",   "leave",    "go",       "come",      "fly",     "head",    "move",   "meet",
    "see",   "return",  "travel",   "stay",     "join",      "resume",  "catch",   "pick",   "take",
    "visit", "finish",  "collect",  "graduate", "arrive",    "depart",  "starts",  "begins", "leaves",
    "flies", "returns", "arrives",  "departs",  "graduates", "moves",   "heads",   "joins",  "finishes",
    "send",  "hear",    "complete", "sign",     "submit",    "receive", "deliver", "launch"};
// A joining word that opens a clause of its own.
constexpr std::string_view kChatJoin[] = {"but", "so", "because", "cause", "cuz", "coz", "though", "although",
                                          "while", "whereas", "then", "or", "plus"};
// Chat words that close one thought and move on to the next without punctuation ("missed the bus ugh meeting
// Friday at 9?", "forgot my charger anyway lunch Monday?").
constexpr std::string_view kChatMoveOn[] = {"anyway", "anyways", "anyhow", "btw", "lol", "lmao", "haha", "hahaha",
                                            "ugh", "omg", "oops", "welp", "sigh", "argh"};
constexpr std::string_view kChatSubject[] = {"i", "we", "you", "he", "she", "they", "it", "then", "will", "ll"};
// The preposition right before the date that makes it a deadline, a goal or a bound, not the time of the event.
constexpr std::string_view kChatBoundPrep[] = {"for", "by", "until", "till", "til", "before", "after", "from",
                                               "to", "since", "through", "thru", "into", "till"};
// The same, when a rule read it with the date: a goal or a deadline, not a range's own opening word.
constexpr std::string_view kChatGoalPrep[] = {"for", "by", "before", "after"};
// Past verbs after which "to" and a verb tell why or how, at the same time ("went to see her on Friday",
// "had to work on Saturday"); after the others "to" and a verb name what comes later ("told him to come").
constexpr std::string_view kChatMotion[] = {
    "went",    "came",  "drove",     "flew",     "ran",      "walked",  "stopped", "headed", "rode",
    "had",     "tried", "managed",   "got",      "started",  "began",   "stayed",  "popped", "rushed",
    "hurried", "biked", "travelled", "traveled", "returned", "arrived", "swung"};
// Verbs of telling or thinking: what follows them past an object is a clause of its own ("I told you we meet
// on Friday"), so the date must sit right after the verb and its object.
constexpr std::string_view kChatThink[] = {"thought", "heard", "forgot", "knew", "realized", "realised", "figured",
                                           "guessed", "assumed", "remembered", "noticed", "learned", "learnt",
                                           "understood", "believed", "read", "said", "told", "mentioned", "wrote",
                                           "explained", "replied", "answered", "announced", "confirmed"};
// Verbs of seeing or messaging take a clause of their own only after "that" or its subject ("I texted her
// we're late on Friday"); with a plain object the date is theirs ("saw her at the gym on Friday").
constexpr std::string_view kChatReport[] = {"texted", "emailed", "asked", "found", "saw", "messaged"};
// A plan that was changed: "my flight got delayed on Sunday" tells when it happened.
constexpr std::string_view kChatChanged[] = {"delayed", "postponed", "cancelled", "canceled"};
// Verbs of telling: a date after them without "on" is what was told ("She said Friday works", "My boss said
// Friday."), not the day of telling.
constexpr std::string_view kChatTelling[] = {"said",    "told",     "wrote",     "asked",     "mentioned", "suggested",
                                             "replied", "answered", "confirmed", "announced", "thought",   "guessed",
                                             "figured", "decided",  "picked",    "chose",     "proposed",  "offered",
                                             "locked",  "pencilled", "penciled", "blocked",   "saved"};
// A clause that opens with a verb's bare form asks for something ("Get the package delivered on Wednesday").
constexpr std::string_view kChatImperative[] = {
    "get",    "make",  "have",    "keep",   "bring", "send",  "take",  "call",   "pick",   "put",
    "grab",   "order", "pay",     "check",  "tell",  "ask",   "buy",   "drop",   "come",   "go",
    "meet",   "see",   "give",    "leave",  "text",  "email", "ring",  "finish", "submit", "bring",
    "return", "ship",  "deliver", "cancel", "clean", "fix",   "print", "file",   "mail",   "post"};
constexpr std::string_view kChatObject[] = {"me", "him", "her", "us", "them", "you", "it"};
constexpr std::string_view kChatNotInfinitive[] = {"the", "a", "an", "my", "your", "his", "her", "our", "their",
                                                   "its", "this", "that", "these", "those", "me", "him", "us",
                                                   "them", "you", "it", "bed", "work", "school", "church",
                                                   "town", "class", "lunch", "dinner", "breakfast", "brunch",
                                                   "mom", "dad", "mum", "grandma", "grandpa", "some", "one"};
// Verbs whose own "for" names no purpose to come ("paid for dinner on Friday", "waited for him on Monday",
// "left for Spain on Sunday").
constexpr std::string_view kChatForOk[] = {"paid",   "waited", "looked",  "voted",      "cooked",     "searched",
                                           "prayed", "cared",  "thanked", "apologized", "apologised", "applied",
                                           "fell",   "was",    "were",    "left",       "departed",   "sailed"};
// Words before "ticket" that make it a fine.
constexpr std::string_view kChatFine[] = {"parking", "speeding", "traffic"};
constexpr std::string_view kChatToNow[] = {"get", "got", "had", "have", "able", "went", "managed", "tried"};
constexpr std::string_view kChatMeal[] = {"breakfast", "brunch", "lunch", "dinner", "supper"};
constexpr std::string_view kChatMovedHouse[] = {"in", "out", "away", "house", "here", "there", "back", "over"};
// "we moved in on the 1st", "moved 3 desks on wednesday": "moved" at k tells of moving house or things, not of a
// date moved ("moved the call to Friday").
bool moved_house_or_things(const std::vector<Token>& toks, std::size_t k) {
  if (k + 1 >= toks.size()) return false;
  const Token& n = toks[k + 1];
  if (in(kChatMovedHouse, n.norm)) return true;
  // A count of the things moved ("moved 3 desks", "moved two boxes"), not an hour or a span of time.
  return (n.kind == TokKind::Num || is_number_word(n)) && k + 2 < toks.size() && toks[k + 2].kind == TokKind::Word &&
         !word_in(toks[k + 2], {"am", "pm", "a", "p", "o", "oclock", "to", "or", "and", "hours", "hour", "hrs", "days",
                                "day", "weeks", "week", "mins", "minutes", "months", "times"});
}
// Before 's: a word after which it stands for "is" or "has" ("it's on Friday").
constexpr std::string_view kChatIsBefore[] = {"it", "that", "what", "there", "he", "she", "who", "where", "when",
                                              "how", "here", "everything", "which", "this"};

// Present forms of verbs that tell when something is set to happen ("the gym opens on Monday", "my flight
// lands at 6"): anywhere in the date's clause they read ahead, as is/are do.
constexpr std::string_view kChatPresent[] = {
    "opens",   "reopens", "starts", "begins",   "ends",     "arrives", "lands",    "departs", "happens",
    "launches", "airs",   "premieres", "resumes", "expires", "renews", "finishes", "gets",    "comes",
    "goes"};
// A clause opened without punctuation ("ok got it see you Thursday", "landed call you at 8", "got home we
// ate at 9"): a subject, or a verb's bare form of this list, after a word that does not tie it to what came
// before (an infinitive's "to", "did", a modal, an article, an object).
constexpr std::string_view kChatOpenSubject[] = {"i", "we", "he", "she", "they"};
constexpr std::string_view kChatOpenVerb[] = {
    "see",  "call",  "ring", "meet", "text",  "talk",  "chat",  "grab", "pick",  "come", "catch", "ping",
    "phone", "join", "bring", "send", "drop", "swing", "stop",  "head", "check", "give", "tell",  "show",
    "wait", "go",    "hang", "eat",  "hit",   "save",  "keep",  "take", "make",  "pop",  "buy",   "try",
    "ask",  "remind", "dm",  "msg",  "fetch", "collect", "order", "book", "let",  "lets", "get",
    "speak", "facetime"};
constexpr std::string_view kChatNoOpenAfter[] = {
    "to",    "did",   "didn",  "do",    "does",  "don",    "doesn", "will",  "would", "wouldn", "can",
    "could", "couldn", "should", "shall", "may",  "might",  "must",  "ll",    "d",     "let",    "lets",
    "please", "pls",  "plz",   "not",   "t",     "gonna",  "wanna", "gotta", "was",   "were",   "wasn",
    "weren", "had",   "hadn",  "have",  "has",   "and",    "or",    "but",   "i",     "we",     "you",
    "they",  "he",    "she",   "s",     "m",     "re",     "ve",    "that",  "when",  "if",     "what",
    "where", "who",   "how",   "why",   "than",  "as",     "because", "me",  "him",   "her",    "us",
    "them",  "a",     "an",    "the",   "my",     "your",  "our",   "their", "his",    "its"};
// After the bare verb, the one it is said to ("see you", "call me"); before it, a word that closes what was
// said ("got it", "ok"), besides a past verb ("landed call you").
constexpr std::string_view kChatOpenObject[] = {"me", "you", "u", "ya", "him", "her", "us", "them", "everyone",
                                                "yall", "guys"};
constexpr std::string_view kChatAuxBefore[] = {"did",   "didn", "do",    "does",  "don",  "doesn", "will",
                                               "would", "can",  "could", "should", "shall", "may", "might",
                                               "must",  "to",   "let",   "lets",  "wo",   "won",  "ll"};
constexpr std::string_view kChatOpenParticle[] = {"to", "up", "back", "off"};
constexpr std::string_view kChatAck[] = {"it",  "ok", "okay", "k",     "kk",   "thanks", "thx", "ty",
                                         "cool", "great", "sure", "alright", "noted", "yes", "yeah", "yep"};
// A message received ("got a message that ...", "an email saying ..."): what it says is a clause of its own.
constexpr std::string_view kChatMessage[] = {
    "message", "msg", "text", "email", "mail", "note", "notice", "letter", "call", "reminder", "invite",
    "invitation", "news", "word", "update", "alert", "memo", "dm", "voicemail", "notification", "confirmation",
    "announcement", "sms", "post", "heads"};
constexpr std::string_view kChatSays[] = {"that", "saying", "says", "stating", "reading"};
// After "did ...", a verb of saying or choosing takes the date as what was said or chosen ("Did Tom say
// Thursday?", "did they pick Friday?"): a plan, not the day of the asking.
constexpr std::string_view kChatAskedChoice[] = {
    "say",  "tell", "pick", "choose", "mention", "suggest", "propose", "confirm", "decide", "agree", "settle",
    "want", "mean", "ask",  "offer",  "promise", "invite", "arrange", "announce", "write",  "reply", "text",
    "book", "reserve", "schedule", "plan", "set"};


// -ed words that name a kind of a thing more often than they tell a deed ("mixed doubles", "limited seats"):
// before a noun, with no subject of their own, they describe it.
constexpr std::string_view kChatEdAdjective[] = {
    "mixed",       "limited", "fixed",    "extended", "combined",  "assorted",  "featured", "advanced", "animated",
    "illustrated", "masked",  "costumed", "curated",  "organised", "organized", "timed",    "reduced"};
// Words of cooking, which tell a deed as often as they name a dish ("baked cookies on Friday"): they describe
// only a noun that names a thing of its own after the dish ("baked goods sale", "grilled cheese night").
constexpr std::string_view kChatEdDish[] = {
    "baked",     "canned",   "grilled", "fried",   "roasted",   "smoked",    "stuffed", "iced",     "mashed",
    "scrambled", "poached",  "steamed", "pickled", "toasted",   "boiled",    "glazed",  "braised",  "pulled",
    "whipped",   "loaded",   "cured",   "dried",   "shredded",  "chopped",   "spiced",  "infused",  "flavored",
    "flavoured", "seasoned", "frosted", "candied", "marinated", "barbecued", "salted",  "battered", "breaded",
    "deviled",   "devilled", "corned",  "sliced",  "blended"};
// Day words, which end the noun phrase after such a word ("fried chicken tonight"); "night" may name the
// event ("grilled cheese night").
constexpr std::string_view kChatDayWord[] = {"today",   "tonight",   "tomorrow", "tmrw",   "yesterday", "monday",
                                             "tuesday", "wednesday", "thursday", "friday", "saturday",  "sunday",
                                             "mon",     "tue",       "tues",     "wed",    "thu",       "thur",
                                             "thurs",   "fri",       "sat",      "sun",    "weekend"};
// Words after which such a word is the verb of that subject ("we baked cookies", "Tom grilled burgers").
constexpr std::string_view kChatEdSubject[] = {"i", "we", "you", "he", "she", "they", "who", "and"};
// Words between a subject and its verb ("we just baked", "they all mixed").
constexpr std::string_view kChatSubjectAdverb[] = {"just",     "all",       "both",   "finally", "then", "already",
                                                   "never",    "always",    "only",   "also",    "once", "even",
                                                   "actually", "literally", "really", "still"};
// Words that are no noun after an -ed word: it then takes them as its object or its particle ("baked a cake",
// "mixed it up").
constexpr std::string_view kChatEdParticle[] = {"up", "out", "down", "off",  "back", "away", "together", "over", "in",
                                                "on", "at",  "for",  "with", "to",   "from", "by",       "and",  "or"};

// -ed words that name a kind of event or thing more often than they tell a deed ("guided tour", "limited
// seats"), yet tell one after a subject pronoun.
constexpr std::string_view kChatEdKindAsVerb[] = {"guided",    "supervised", "catered",    "themed", "sponsored",
                                                  "televised", "assisted",   "discounted", "heated", "certified",
                                                  "licensed",  "advanced",   "limited"};
constexpr std::string_view kChatEdKindSubject[] = {"i", "we", "you", "he", "she", "they", "who"};

// Whether a word of `subjects` stands before the verb at k, past at most two adverbs ("we just baked", "I sat").
template <std::size_t N>
bool after_subject(const std::vector<Token>& toks, std::size_t k, const std::string_view (&subjects)[N]) {
  std::size_t j = k;
  while (j > 0 && k - j < 2 && in(kChatSubjectAdverb, toks[j - 1].norm)) --j;
  return j > 0 && toks[j - 1].kind == TokKind::Word && in(subjects, toks[j - 1].norm);
}

bool ed_describes_noun(const std::vector<Token>& toks, std::size_t k, std::size_t cb) {
  const bool dish = in(kChatEdDish, toks[k].norm);
  if ((!dish && !in(kChatEdAdjective, toks[k].norm)) || k + 1 + (dish ? 1 : 0) >= toks.size()) return false;
  const auto noun_at = [&](std::size_t i) {
    const Token& t = toks[i];
    return t.kind == TokKind::Word && !in(kChatDet, t.norm) && !in(kChatObject, t.norm) &&
           !in(kChatEdParticle, t.norm) && !in(kChatForward, t.norm) && !in(kEnPrep, t.norm) &&
           !in(kChatDayWord, t.norm) && !is_number_word(t);
  };
  if (!noun_at(k + 1) || (dish && !noun_at(k + 2))) return false;
  std::size_t j = k;
  while (j > cb && k - j < 2 && in(kChatSubjectAdverb, toks[j - 1].norm)) --j;
  if (j == cb) return true;
  const Token& before = toks[j - 1];
  return !(before.kind == TokKind::Word && (in(kChatEdSubject, before.norm) || (before.upper && j - 1 > cb)));
}

// A past verb of chat at `k`, leaving aside an -ed word that describes the noun after it (ed_describes_noun).
// Whether a score ("3-1", "2:0", "12.10 (82)") stands within a few words from `k`, before a mark that ends them.
bool score_after(const std::vector<Token>& toks, std::size_t k) {
  for (std::size_t i = k; i + 2 < toks.size() && i < k + 4; ++i) {
    if (toks[i].kind == TokKind::Num && punct_is(toks[i + 1], "-:.") && !toks[i + 1].space_before &&
        toks[i + 2].kind == TokKind::Num && !toks[i + 2].space_before) {
      return true;
    }
    if (toks[i].kind == TokKind::Punct) return false;
  }
  return false;
}

bool chat_past_word_unless_describing(const std::vector<Token>& toks, std::size_t k, std::size_t cb) {
  const Norm& w = toks[k].norm;
  if (names_or_describes(toks, k)) return false;
  if (w == "got" || w == "gotten" || w == "been" || w == "done" || w == "seen" || w == "gone") {
    // "I've got a meeting on Friday": a present; the participles count only after "had" or "was".
    std::size_t j = k;
    while (j > cb && (toks[j - 1].norm == "just" || toks[j - 1].norm == "already")) --j;
    // "got us omakase on the 14th": a thing got for us is arranged for the time said.
    if (w == "got") {
      if (j > cb && word_in(toks[j - 1], {"ve", "have", "has", "s"})) return false;
      // A booking or an event got for us ("got us a table", "got us tix"), not "the rain got us".
      std::size_t t = k + 2;
      if (t < toks.size() && word_in(toks[t], {"a", "an", "the", "some", "2", "two", "4", "four"})) ++t;
      return !(k + 1 < toks.size() && word_in(toks[k + 1], {"us", "u"}) && t < toks.size() &&
               (names_an_event(toks, t) || word_in(toks[t], {"seats", "spot", "spots", "booking", "reservation", "rez"})));
    }
    return j > cb && word_in(toks[j - 1], {"had", "was", "were"});
  }
  if (will_not(toks, k)) return false;
  // "I couldn't make it on Monday"; "couldn't we meet Friday?" asks.
  if (w == "couldn") return k > cb && in(kChatSubject, toks[k - 1].norm);
  if (w == "moved") return moved_house_or_things(toks, k);
  // "sat 打边炉 at 7.30": "sat" is the verb only after its subject.
  if (w == "sat") return sat_is_verb(toks, k);
  // "petrol hit 1.45 on monday": the level a price reached, told; "hit me up friday", "hit the gym" are no past.
  if (w == "hit") return k + 1 < toks.size() && toks[k + 1].kind == TokKind::Num;
  // "we beat them 3-1 on 28/2": a score after it reports a game played; "beat the traffic friday" is a plan.
  if (w == "beat") return score_after(toks, k + 1);
  // "EUR/USD closed at 1.09 on Friday": the level a market ended at, told; "the shop is closed on Friday" is a state.
  if (w == "closed" || w == "opened" || w == "ended" || w == "finished") {
    if (k + 2 < toks.size() && toks[k + 1].norm == "at" && toks[k + 2].kind == TokKind::Num) return true;
  }
  // "still recovering from canada day", "hungover from the wedding": what one gets over is gone by.
  if (w == "recovering" || w == "hungover") return k + 1 < toks.size() && toks[k + 1].norm == "from";
  if (in(kChatPast, w) || in(kEnPast, w)) return !in(kChatNotEd, w);
  // "we supervised the kids", "they just advanced to the final": after its subject such a word is the verb.
  if (in(kChatEdKindAsVerb, w) && after_subject(toks, k, kChatEdKindSubject)) return true;
  return w.size() >= 5 && w.ends_with("ed") && !in(kChatNotEd, w);
}

bool chat_past_word(const std::vector<Token>& toks, std::size_t k, std::size_t cb) {
  const Token& t = toks[k];
  // "celtics 102-99 on 1/2", "2-0 up at half time on 3/3": a score reports a game played, as a past verb does.
  if (punct_is_dash(t) || punct_is(t, ":/")) return k > 0 && score_pair_at(toks, k - 1);
  if (t.kind != TokKind::Word) return false;
  // The words read by what stands between them and the clause's start are judged each time.
  static constexpr std::string_view kByClause[] = {"got", "gotten", "been", "done", "seen", "gone", "couldn"};
  if (in(kByClause, t.norm)) return chat_past_word_unless_describing(toks, k, cb);
  // Any other word is judged once wherever its clause begins, and then read against its clause for whether it
  // describes the noun after it.
  if (t.chat_past < 0) t.chat_past = chat_past_word_unless_describing(toks, k, k) ? 1 : 0;
  return t.chat_past == 1 && !ed_describes_noun(toks, k, cb);
}

// Whether a past verb stands in the clause before the date.
bool chat_past_before(const std::vector<Token>& toks, std::size_t cb, std::size_t tb) {
  for (std::size_t k = cb; k < tb; ++k) {
    if (chat_past_word(toks, k, cb)) return true;
  }
  return false;
}

// "haircut saturday 10:30am how much was it?": a question of how much or how many opens a clause of its own.
bool chat_question_opens(const std::vector<Token>& toks, std::size_t j) {
  return word_in(toks[j], {"how"}) && j + 1 < toks.size() && word_in(toks[j + 1], {"much", "many"});
}

// Whether the word at j (after a word) opens a clause of its own: a subject, or a bare verb said to someone
// or after a word that closes what came before ("got it see you", "landed call you", "boarded ring you").
bool chat_clause_opens(const std::vector<Token>& toks, std::size_t j) {
  const Token& t = toks[j];
  const Token& prev = toks[j - 1];
  if (t.kind != TokKind::Word || prev.kind != TokKind::Word || in(kChatNoOpenAfter, prev.norm)) return false;
  if (in(kChatOpenSubject, t.norm) || chat_question_opens(toks, j)) return true;
  if (!in(kChatOpenVerb, t.norm)) return false;
  // "did Tom call you on Friday?", "can your mom pick me up": the bare verb of a question or a modal.
  for (std::size_t k = j - 1; k > 0 && j - k <= 3; --k) {
    if (in(kChatAuxBefore, toks[k - 1].norm)) return false;
  }
  // "talk to you", "catch up", "ring back": the verb's own particle says the same.
  const bool object_next = j + 1 < toks.size() && (in(kChatOpenObject, toks[j + 1].norm) ||
                                                   in(kChatOpenParticle, toks[j + 1].norm));
  return object_next || in(kChatAck, prev.norm) || chat_past_word(toks, j - 1, j - 1);
}

// Words that go on with the number before them: a unit, a thing counted, a part of the day, or a word that carries
// the clause on to when or where ("was 12.50 dollars", "got 2 tickets", "was 7 pm", "was 3-1 on friday").
constexpr std::string_view kChatNumberUnit[] = {
    "dollars", "dollar", "bucks", "quid", "pounds", "euros", "cents", "pence", "each", "total", "am", "pm", "a", "p",
    "hours", "hour", "hrs", "minutes", "mins", "days", "weeks", "months", "years", "times", "of", "tickets", "ticket",
    "kg", "km", "percent", "points", "goals", "to", "and", "or", "out", "more", "people", "ppl", "kids", "o", "on",
    "at", "in", "last", "this", "that", "yesterday", "today", "tonight", "against", "vs", "for", "with", "by", "after",
    "before", "when", "during", "since", "until", "till", "over", "from", "the"};

// Verbs after which a number completes what was said: what something came to, how many were had or done, a score.
constexpr std::string_view kChatCompletingVerb[] = {
    "was",  "were", "is",   "are",   "cost", "costs", "paid",  "got",   "spent", "scored", "won",   "lost", "bought",
    "ate",  "had",  "ended", "finished", "drew", "tied", "beat", "sold", "fixed", "ran",   "saw",   "read",  "sent",
    "made", "did",  "caught", "walked", "swam", "cooked", "baked", "wrote", "watched", "booked", "ordered"};

bool chat_boundary_uncached(const std::vector<Token>& toks, std::size_t i) {
  const Token& t = toks[i];
  if (sentence_end_at(toks, i) || t.norm == "," || t.norm == "(" || t.norm == ")") return true;
  // A colon ends a clause ("note: dinner friday"), but not one that joins two numbers it touches: a clock, a score or
  // a ratio ("we went to the 9:15 showing saturday", "we won 3:1 on saturday").
  if (t.norm == ":") {
    return !(i > 0 && i + 1 < toks.size() && toks[i - 1].kind == TokKind::Num && toks[i + 1].kind == TokKind::Num &&
             !t.space_before && !toks[i + 1].space_before);
  }
  // A dash set apart by spaces joins two clauses as a comma does ("it was great - see you friday"); a hyphen inside a
  // word, a range or a score between two numbers ("3-5pm", "the score was 3 - 2") does not, but a whole score after it
  // opens its own ("lunch at 12:30 - 3:1 for us").
  if (punct_is_dash(t) && t.space_before && i > 0 && i + 1 < toks.size() && toks[i + 1].space_before &&
      !(toks[i - 1].kind == TokKind::Num && toks[i + 1].kind == TokKind::Num && !score_pair_at(toks, i + 1))) {
    return true;
  }
  // "it was 12.50 see you friday", "I got 2 dinner friday?": a number that completes a clause of what something came
  // to or how many were had ends it, and the word after it opens the next.
  if (t.kind == TokKind::Num && i + 1 < toks.size() && toks[i + 1].kind == TokKind::Word && toks[i + 1].space_before) {
    std::size_t k = i;
    // The start of a decimal, a score or a ratio ("12.50", "3-1", "2:1").
    if (k >= 2 && (punct_is(toks[k - 1], ".:") || punct_is_dash(toks[k - 1])) && !toks[k - 1].space_before &&
        toks[k - 2].kind == TokKind::Num) {
      k -= 2;
    }
    if (k >= 1 && word_in(toks[k - 1], {"was", "were", "is", "are", "cost", "costs", "paid", "got", "spent", "scored",
                                        "won", "lost", "bought", "ate", "had", "ended", "finished", "drew", "tied"})) {
      // The day of the deed goes on in its clause ("lunch was 12.50 friday").
      const Compiled& c = compiled();
      const Token& next = toks[i + 1];
      return !in(kChatNumberUnit, next.norm) && !in_list(c, c.lex_wday_any, next) && !in_list(c, c.lex_wday, next) &&
             !in_list(c, c.lex_month, next);
    }
  }
  if (t.kind != TokKind::Word) return false;
  // "she sent me 5 photos appointment on wednesday", "I got 2 of them book club on the 20th": what a past clause counted
  // ends it when a word of another phrase follows; "I ran 10 laps friday" keeps its day.
  if (i >= 2 && i + 1 < toks.size() && toks[i + 1].kind == TokKind::Word && toks[i + 1].space_before &&
      (!in(kChatNumberUnit, t.norm) || word_in(t, {"tickets", "ticket", "goals", "points", "people", "kids"})) &&
      !in(kChatNumberUnit, toks[i + 1].norm) && !is_number_word(t) &&
      !word_in(t, {"million", "billion", "trillion", "dozen", "k", "m", "bn"})) {
    std::size_t k = i - 1;
    if (k >= 2 && word_in(t, {"them", "these", "those"}) && word_in(toks[k], {"of"})) --k;
    if (toks[k].kind == TokKind::Num && k >= 1) {
      std::size_t v = k - 1;
      if (v >= 1 && word_in(toks[v], {"me", "him", "her", "us", "them", "you"})) --v;
      const Compiled& c = compiled();
      const Token& next = toks[i + 1];
      if (in(kChatCompletingVerb, toks[v].norm) && !in_list(c, c.lex_wday_any, next) && !in_list(c, c.lex_wday, next) &&
          !in_list(c, c.lex_month, next) && !in_list(c, c.lex_holiday, next)) {
        return true;
      }
    }
  }
  if (in(kChatJoin, t.norm)) return true;
  // "lost my keys lol anyway dinner Saturday 8pm?": a word that moves the chat on closes what came before.
  if (in(kChatMoveOn, t.norm)) return true;
  // "that"/"saying" after a message ("got a message that ...", "an email from Tom saying ..."): what the
  // message says starts here.
  if (in(kChatSays, t.norm)) {
    for (std::size_t k = i; k > 0 && i - k < 4; --k) {
      if (in(kChatMessage, toks[k - 1].norm)) return true;
    }
  }
  // The word before a clause that opens without punctuation ends the clause before it.
  if (i + 1 < toks.size() && chat_clause_opens(toks, i + 1)) return true;
  // "and I will ...", "and then ...", "and said she'd come": a new clause; "Paris and London" goes on with
  // the same one.
  if (t.norm != "and" || i + 1 >= toks.size()) return false;
  const Norm& n = toks[i + 1].norm;
  return in(kChatSubject, n) || in(kChatForward, n) || in(kChatAndPresent, n) || chat_past_word(toks, i + 1, i + 1);
}

bool chat_boundary(const std::vector<Token>& toks, std::size_t i) {
  std::int8_t& known = toks[i].chat_bound;
  if (known < 0) known = chat_boundary_uncached(toks, i) ? 1 : 0;
  return known == 1;
}

// "when did you get back, Friday?", "what day did it arrive, Tuesday?": a date alone after the comma of a
// question about what happened is the answer guessed to it, in the past. The question must open with a
// question word, carry "did" and no word of a plan or the present ("when did you want to meet, Friday?").
bool answers_past_question(const std::vector<Token>& toks, std::size_t tb, std::size_t te, std::size_t cb,
                           std::size_t ce) {
  static constexpr std::string_view kAsk[] = {"when", "what", "which", "whens"};
  static constexpr std::string_view kPastAux[] = {"did", "didn", "was", "were"};
  // Words of an answer before its day: "yeah thursday", "like 11:30", "prob monday".
  static constexpr std::string_view kAnswerLead[] = {"yeah", "yes", "yep", "yup", "ya", "like", "um", "uh", "umm",
                                                     "prob", "probably", "maybe", "think", "i", "it", "on", "was",
                                                     "around", "about", "abt", "roughly", "probs", "sometime"};
  // The answer opens right after the question's comma or mark, past its leading words and a label ("a: sunday").
  std::size_t ab = tb;
  while (ab > 0 && (ab > cb || tb - ab < 3) && in(kAnswerLead, toks[ab - 1].norm)) --ab;
  if (ab >= 3 && punct_is(toks[ab - 1], ":") && word_in(toks[ab - 2], {"a", "ans", "answer"})) ab -= 2;
  if (ab == 0 || (toks[ab - 1].norm != "," && toks[ab - 1].norm != "?")) return false;
  cb = ab;
  // After the day, the answer may go on ("sunday at the gym") but names no plan or present.
  if (ce < toks.size() && !sentence_end_at(toks, ce)) return false;
  for (std::size_t k = te; k < ce; ++k) {
    if (in(kChatForward, toks[k].norm) || in(kChatPresent, toks[k].norm)) return false;
  }
  // The question before: from its first word to its marks ("when did the package arrive??").
  std::size_t qe = cb - 1;
  while (qe > 0 && punct_is(toks[qe - 1], "?!")) --qe;
  std::size_t qb = qe;
  while (qb > 0 && qe - qb < kReach && !sentence_end_at(toks, qb - 1) && toks[qb - 1].norm != ",") --qb;
  // "q: when did it start?": past the question's label.
  if (qb + 2 < qe && word_in(toks[qb], {"q", "question"}) && punct_is(toks[qb + 1], ":")) qb += 2;
  if (qb + 1 >= qe) return false;
  // "when did you get back", "when'd you see her", "when was the party"; a question of yes or no told in the past
  // answered with yes ("did you ever fix it? yeah thursday").
  const bool asks_when = in(kAsk, toks[qb].norm);
  const bool yes_no = in(kPastAux, toks[qb].norm) && cb < tb && word_in(toks[cb], {"yeah", "yes", "yep", "yup", "ya"});
  if (!asks_when && !yes_no) return false;
  bool past = yes_no;
  // "when did you book it?" asks when the booking was made; "which day did they pick?" the day chosen.
  const bool asks_when_done = word_in(toks[qb], {"when", "whens"});
  for (std::size_t k = qb + 1; k < qe; ++k) {
    const Norm& w = toks[k].norm;
    if (in(kPastAux, w) || (w == "d" && k >= 2 && toks[k - 1].norm == "'")) past = true;
    // "which day did they pick, Friday?", "when will you be back?": the day chosen or to come. After "did" a verb
    // stands bare ("when did you see her?"), and only a word of a future or a choice turns the question ahead.
    if (word_in(toks[k], {"will", "ll", "gonna", "going", "shall", "want", "wanna", "plan", "planning", "next"}) ||
        (in(kChatAskedChoice, w) && !asks_when_done) || (!past && (in(kChatForward, w) || in(kChatPresent, w)))) {
      return false;
    }
  }
  return past;
}

// "for ages", "for two hours", "for a while": how long it lasted, no purpose ahead.
bool for_a_while(const std::vector<Token>& toks, std::size_t k, std::size_t end) {
  static constexpr std::string_view kSpanUnits[] = {
      "ages", "hours", "hrs",     "minutes", "mins", "days", "weeks",    "while",   "bit",  "hour",  "hr",    "minute",
      "min",  "sec",   "seconds", "secs",    "day",  "week", "eternity", "forever", "long", "years", "months"};
  static constexpr std::string_view kSpanCounts[] = {"a",   "an",     "about", "like", "over",   "almost", "nearly",
                                                     "few", "couple", "of",    "good", "little", "half"};
  for (std::size_t j = k; j < end && j < k + 4; ++j) {
    const Token& t = toks[j];
    if (in(kSpanUnits, t.norm)) return true;
    if (!(in(kSpanCounts, t.norm) || t.kind == TokKind::Num || is_number_word(t))) return false;
  }
  return false;
}

// Whether the English token at `t` is one the past is read from: a past verb or participle, a word in -ed, a verb
// whose past is its bare form, a word or a mark of a question told in the past ("when did it start?"). The readings
// of the past below all start from one of these within their reach of the time.
bool may_tell_past_en(const Token& t) {
  // A question's mark: a time may answer a question told in the past before it ("when did it start? friday"); a dash
  // may join a score (chat_past_word), as may a colon (past_word_between).
  if (t.kind == TokKind::Punct) return punct_is(t, "?!-");
  if (t.kind != TokKind::Word) return false;  // the mark of a Han character is its own (past_chat_zh)
  if (t.may_tell_past < 0) {
    // A game's result or recap heads a report of it ("recap 5/9: ...").
    static constexpr std::string_view kOther[] = {"couldn",     "moved",    "when",   "whens",   "what",   "which",
                                                  "d",          "recovering", "hungover", "result", "results", "recap",
                                                  "highlights"};
    const Norm& w = t.norm;
    t.may_tell_past = in(kOther, w) || in(kEnPast, w) || in(kEnPastBare, w) || in(kChatPast, w) ||
                              in(kChatEdKindAsVerb, w) || (w.size() >= 5 && w.ends_with("ed") && !in(kChatNotEd, w))
                          ? 1
                          : 0;
  }
  return t.may_tell_past == 1;
}

// Whether any word within reach of the time [tb, te) is one the past is read from: the sentence and clause scans
// go no further than kReach tokens either side, so without one nothing there tells the past.
bool past_word_between(const std::vector<Token>& toks, std::size_t from, std::size_t to) {
  // The first such word at or after each token, found once for each token whatever the number of times asked.
  const auto n = static_cast<std::uint32_t>(toks.size());
  const auto lo = static_cast<std::uint32_t>(std::min(from, toks.size()));
  std::uint32_t j = lo;
  // A colon tells the past only in a score ("3:1"), never in a clock.
  const auto tells = [&](std::uint32_t k) {
    return punct_is(toks[k], ":/") ? k > 0 && score_pair_at(toks, k - 1) : may_tell_past_en(toks[k]);
  };
  while (j < n && toks[j].next_past_word == kNoItem && !tells(j)) ++j;
  const std::uint32_t next = j == n ? n : toks[j].next_past_word != kNoItem ? toks[j].next_past_word : j;
  for (std::uint32_t k = lo; k < j; ++k) toks[k].next_past_word = next;
  if (j < n && toks[j].next_past_word == kNoItem) toks[j].next_past_word = j;
  return next < std::min(toks.size(), to);
}

bool past_word_near(const std::vector<Token>& toks, std::size_t tb, std::size_t te) {
  return past_word_between(toks, tb > kReach ? tb - kReach : 0, te + kReach + 1);
}

bool past_chat_en(const std::vector<Token>& toks, std::size_t tb, std::size_t te,
                  std::size_t hi = static_cast<std::size_t>(-1)) {
  // Nothing below tells the past without such a word within reach, or a question it answers (its auxiliary, or a
  // run of its marks, no further back than two reaches).
  if (!past_word_between(toks, tb > 2 * kReach + 8 ? tb - 2 * kReach - 8 : 0, te + kReach + 1)) return false;
  auto [cb, ce] = clause_around(toks, tb, te, kReach, [&](std::size_t i) { return chat_boundary(toks, i); });
  // "On Monday, I met the client", "on 1/3 we lost": a date that opens its clause.
  const bool fronted = cb == tb || (cb + 1 == tb && toks[cb].norm == "on");
  bool headed_report = false;  // a game's result or recap headed by the date (below)
  // A clause that opens right after a date said last in its own ("hike sunday at 8 we won 3-1", "haircut saturday
  // 10:30am how much was it?") is not the date's; after a date that opens its clause ("friday we went") it is.
  if (te < ce && toks[te].space_before &&
      (chat_question_opens(toks, te) ||
       (!fronted && (in(kChatOpenSubject, toks[te].norm) || word_in(toks[te], {"it"}) ||
                     chat_clause_opens(toks, te))))) {
    ce = te;
  }
  if (answers_past_question(toks, tb, te, cb, ce)) return true;
  if (!past_word_near(toks, tb, te)) return false;
  // A date that opens its clause reaches the clause after its comma.
  // Emoji or laughter left no comma to reach across ("dinner tomorrow at 7 😂 I was so tired").
  if (fronted && !said_ahead(toks, tb, te) && ce < toks.size() && ce == te && toks[ce].norm == "," && !toks[ce].noise_mark) {
    ++ce;
    while (ce < toks.size() && ce - te < kReach && !chat_boundary(toks, ce)) ++ce;
  } else {
    // "what a game on 1/3, 3:1 in the end", "what a game on 7/3!! beat the sharks 24-18", "…, we won", "what a game on
    // 7/6 eh, 24-17 to us", "still buzzing from 7/2, 3-1 away from home": a clause that opens with a score right after
    // a date felt about, or with a score or a deed told right after a game's date, reports that game;
    // a game given its hour is one still to come ("match kicks off sunday at 3pm, paid 7.30 for parking").
    std::size_t k = ce;
    while (k < toks.size() && k - ce < 3 && punct_is(toks[k], ",!:") && !toks[k].noise_mark) {
      ++k;
    }
    const auto game = [&] {
      return std::any_of(toks.begin() + static_cast<std::ptrdiff_t>(cb), toks.begin() + static_cast<std::ptrdiff_t>(tb),
                         [](const Token& t) {
                           return word_in(t, {"game", "match", "derby", "final", "fixture", "result", "results"});
                         });
    };
    // Without a game's word the date is what a feeling is about ("buzzing from 7/2", "gutted about 5/7"), not when
    // something else happens ("my parents arrive on thursday, 3:1 for us!"); and a plan's event named before the date
    // makes the score a guess at its result ("dinner 7/2, 3-1 to us i reckon").
    const bool felt_about = word_in(toks[tb], {"from", "after"}) ||
                            (tb > cb && word_in(toks[tb - 1], {"about", "from", "over", "after"}));
    const auto event_named_before = [&] {
      for (std::size_t i = cb; i < tb; ++i) {
        if (names_an_event(toks, i)) return true;
      }
      return false;
    };
    const std::size_t deed = k + 1 < toks.size() && in(kChatOpenSubject, toks[k].norm) ? k + 1 : k;
    const bool reports =
        k > ce && deed < toks.size() &&
        std::all_of(toks.begin() + static_cast<std::ptrdiff_t>(te), toks.begin() + static_cast<std::ptrdiff_t>(ce),
                    [](const Token& t) {
                      // A tag of chat between the date and its comma ("what a game on 7/6 eh, …").
                      return is_noise_token(t) ||
                             word_in(t, {"eh", "mate", "man", "lads", "bro", "tho", "honestly", "lah", "la", "ah"});
                    }) &&
        std::none_of(toks.begin() + static_cast<std::ptrdiff_t>(tb), toks.begin() + static_cast<std::ptrdiff_t>(te),
                     [](const Token& t) { return punct_is(t, ":") || word_in(t, {"at", "am", "pm"}); }) &&
        (game() ? score_pair_at(toks, k) || chat_past_word(toks, deed, k)
                : score_pair_at(toks, k) && felt_about && !event_named_before());
    if (reports) {
      ce = k + 1;
      while (ce < toks.size() && ce - k < kReach && !chat_boundary(toks, ce)) ++ce;
    }
    // "sunday league result 12/4: us 2 - 1 red lion", "little league recap 5/9: hawks 6, tigers 4": the result or
    // recap of a game, headed by its date, tells that game as played.
    headed_report = te < toks.size() && punct_is(toks[te], ":") && tb > cb &&
                    word_in(toks[tb - 1], {"result", "results", "recap", "highlights"});
  }
  // Read only up to a time said after it, which takes its own past.
  ce = std::max(te, std::min(ce, hi));
  // The date's own preposition, inside or right before it.
  std::size_t db = tb;
  if (toks[db].norm == "on" || toks[db].norm == "at") {
    ++db;
  } else if (tb > cb) {
    const Norm& p = toks[tb - 1].norm;
    // "went out for dinner on Friday": the meal's own preposition, not the date's.
    if (in(kChatBoundPrep, p) && !in(kChatMeal, toks[tb].norm)) return false;
    if (p == "on" || p == "at") db = tb - 1;
  }
  // "bought flowers for Valentine's Day": the goal or deadline read as the start of the phrase itself. "After work"
  // is no goal: it names when the deed was done ("we had drinks after work on Monday").
  const bool after_work = te > tb + 2 && toks[tb].norm == "after" &&
                          (toks[tb + 1].norm == "work" || (toks[tb + 1].norm == "-" && toks[tb + 2].norm == "work"));
  if (te > tb + 1 && in(kChatGoalPrep, toks[tb].norm) && !in(kChatMeal, toks[tb + 1].norm) && !after_work) {
    return false;
  }
  if (cb < tb && toks[cb].kind == TokKind::Word && in(kChatImperative, toks[cb].norm)) return false;
  // "I took Friday off": the day taken, still to come.
  if (te < ce && toks[te].norm == "off") return false;
  // The date as the subject of what follows: "Friday works", "Tuesday is fine".
  if (te < ce && in(kEnAfterBad, toks[te].norm) && toks[te].norm != "was" && toks[te].norm != "were") return false;
  // "did" or "didn't" in the clause before k carries the past.
  const auto did_before = [&](std::size_t k) {
    return std::any_of(toks.begin() + static_cast<std::ptrdiff_t>(cb), toks.begin() + static_cast<std::ptrdiff_t>(k),
                       [](const Token& x) { return x.norm == "did" || x.norm == "didn"; });
  };
  const auto forward_at = [&](std::size_t k) {
    const Token& t = toks[k];
    if (t.kind != TokKind::Word) return false;
    // "the 8am train": the half of the day of a clock, not "I am".
    if (k > 0 && toks[k - 1].kind == TokKind::Num && t.norm == "am") return false;
    // Only these words can tell a plan or the present below; the rest are passed over at once.
    if (t.chat_forward < 0) {
      // A verb that moves a plan to a new time ("bumped to 4", "switched the call to friday") tells a plan.
      t.chat_forward = moves_plan_to_time_en(toks, k) ? 2
                       : in(kChatForward, t.norm) || in(kChatPresent, t.norm) || in(kChatOnTheWay, t.norm) ||
                               t.norm == "get" || t.norm == "gets" || t.norm == "getting" || t.norm == "got" ||
                               t.norm == "s"
                           ? 1
                           : 0;
    }
    if (t.chat_forward == 0) return false;
    if (t.chat_forward == 2) return true;
    // "took the first set 6:4": the part of a match, not a time set.
    if (t.norm == "set" && k > cb &&
        word_in(toks[k - 1], {"the", "a", "first", "second", "third", "fourth", "fifth", "final", "last", "opening"})) {
      return false;
    }
    // "still recovering from canada day": what one is still getting over is gone by; so is the game whose score the
    // clause tells ("still cant believe that 5-4 win on 6/7", "still gutted about the 3-1 on sunday").
    if (t.norm == "still" && k + 1 < ce && word_in(toks[k + 1], {"recovering", "hungover"})) return false;
    // The score may stand anywhere in the clause, or open the clause after its comma ("still buzzing about 10/1,
    // 24-18 over the sharks").
    if (t.norm == "still") {
      const std::size_t end = ce + 3 < toks.size() && punct_is(toks[ce], ",") ? ce + 4 : ce;
      for (std::size_t j = cb; j + 2 < end; ++j) {
        if (toks[j].kind == TokKind::Num && punct_is_dash(toks[j + 1]) && score_pair_at(toks, j)) return false;
      }
    }
    // "what did you do on Saturday", "did you have to work": under "did" they are the past.
    if ((t.norm == "do" || t.norm == "have") && did_before(k)) return false;
    if (in(kChatChanged, t.norm) && k > cb &&
        (toks[k - 1].norm == "got" || toks[k - 1].norm == "was" || toks[k - 1].norm == "were")) {
      return false;
    }
    // "we moved in on the 1st", "moved 3 desks": moving house or things, not moving a date.
    if (t.norm == "moved" && k + 1 < ce && moved_house_or_things(toks, k)) return false;
    // "finished the book on Thursday": the noun, not the verb of a booking.
    if (t.norm == "book" && k > cb && in(kChatNotInfinitive, toks[k - 1].norm)) return false;
    // "got a speeding ticket on Thursday": a fine, not a seat booked.
    if ((t.norm == "ticket" || t.norm == "tickets") && k > cb && in(kChatFine, toks[k - 1].norm)) return false;
    // "sat next to her": a place, not the week after.
    if (t.norm == "next" && k + 1 < ce && toks[k + 1].norm == "to") return false;
    // "missed the 8:10 bus again this morning": a deed done again is told.
    if (t.norm == "again" && chat_past_before(toks, cb, k)) return false;
    if (in(kChatForward, t.norm) || in(kChatPresent, t.norm)) return true;
    // "boarded arriving at 8": on the way, unless told as gone by ("I was leaving at 8").
    if (in(kChatOnTheWay, t.norm)) {
      return !(k > cb && (toks[k - 1].norm == "was" || toks[k - 1].norm == "were"));
    }
    // "get it delivered", "can you get": a future or an ask, unless "did" carries the past ("did you get").
    if (t.norm == "get" || t.norm == "gets" || t.norm == "getting") return !did_before(k);
    // "got us the 9.15 showing", "got me a table for 8": an event got for someone is one booked; "got home at 9",
    // "got her flowers on friday" tell what was done.
    // So is a booking got ("got a 10pm table friday", "got 2 tickets for saturday"), but not a fine ("got a
    // parking ticket").
    if (t.norm == "got") {
      if (k + 1 >= ce || did_before(k)) return false;
      if (!word_in(toks[k + 1], {"us", "me", "you", "them", "him", "her", "yourself", "ourselves"})) {
        for (std::size_t j = k + 1; j < ce && j < k + 6; ++j) {
          if (word_in(toks[j], {"table", "reservation", "booking", "tickets", "ticket", "tix", "seats", "slot"})) {
            return !in(kChatFine, toks[j - 1].norm);
          }
        }
        return false;
      }
      for (std::size_t j = k + 2; j < ce && j < k + 10; ++j) {
        if (names_an_event(toks, j) || in(kChatForward, toks[j].norm)) return true;
      }
      return false;
    }
    return t.norm == "s" && k >= 2 && apostrophe(toks[k - 1]) && in(kChatIsBefore, toks[k - 2].norm);
  };
  // A verb's bare form after "to" ("to book", "to come"), no noun ("to work", "to the gym") nor name.
  const auto infinitive_at = [&](std::size_t k) {
    const Token& t = toks[k];
    return toks[k - 1].norm == "to" && t.kind == TokKind::Word && !t.upper && !in(kChatNotInfinitive, t.norm) &&
           !is_number_word(t);
  };
  for (std::size_t k = cb; k < ce; ++k) {
    if (k >= tb && k < te) continue;
    // "I called the vet on Monday to book a visit": what the call was for comes after the date.
    if (k > te && infinitive_at(k) && chat_past_before(toks, cb, tb)) break;
    if (forward_at(k)) return false;
  }
  // The past verb nearest before the date, else the first after it.
  std::size_t verb = ce;
  const std::size_t before_end = std::min(db, tb);
  for (std::size_t k = before_end; k > cb; --k) {
    if (chat_past_word(toks, k - 1, cb)) {
      verb = k - 1;
      break;
    }
  }
  if (verb == ce) {
    for (std::size_t k = te; k < ce; ++k) {
      if (chat_past_word(toks, k, cb)) return true;
    }
    return headed_report;
  }
  // A score tells of the game only up to a clause of its own after it ("final score 4-1 see you sunday"), or an event
  // named right after it, which is what the day is for ("final score 4-1 practice wednesday").
  if (punct_is_dash(toks[verb])) {
    if (verb + 2 < before_end && names_an_event(toks, verb + 2)) return false;
    for (std::size_t k = verb + 2; k < before_end; ++k) {
      if (in(kChatOpenSubject, toks[k].norm) || in(kChatOpenVerb, toks[k].norm)) return false;
    }
  }
  const Norm& v = toks[verb].norm;
  const bool own_on = db != tb;
  if (in(kChatTelling, v) && !own_on) return false;
  // "Did Tom say Thursday?", "did they pick Friday?": the day said or chosen, still to come.
  if ((v == "did" || v == "didn") && !own_on) {
    for (std::size_t k = verb + 1; k < before_end; ++k) {
      if (in(kChatAskedChoice, toks[k].norm)) return false;
    }
  }
  // "Service suspended on Monday": a notice of a state, past only with "was"/"were" or a subject before it.
  // "EUR/USD closed at 1.09 on Friday": a level reached is told, whatever the subject.
  const bool level_told = verb + 2 < toks.size() && toks[verb + 1].norm == "at" && toks[verb + 2].kind == TokKind::Num;
  if (in(kEnStateVerb, v) && !level_told &&
      !(verb > cb && (in(kEnOpener, toks[verb - 1].norm) || toks[verb - 1].norm == "was" ||
                      toks[verb - 1].norm == "were"))) {
    return false;
  }
  // "sent the agenda for the meeting on Monday": the date belongs to what the thing is for.
  // "emailed about the meeting on Tuesday", "talked about meeting Thursday": the date is the topic's;
  // "registered for the 5k on Saturday": what it is for.
  // "paid 11.50 for lunch", "spent £20 for": the sum between a verb and its own "for" keeps it the verb's.
  std::size_t own_for = verb + 1;
  while (own_for < before_end &&
         (toks[own_for].kind == TokKind::Num || punct_is(toks[own_for], ".,$") || toks[own_for].norm == "£" ||
          toks[own_for].norm == "€" || word_in(toks[own_for], {"quid", "bucks", "dollars", "pounds", "euros"}))) {
    ++own_for;
  }
  for (std::size_t k = verb + 1; k < before_end; ++k) {
    // "what did we have for dinner on Friday?": the meal asked about, on that day.
    const bool asked_meal = (v == "did" || v == "didn") && k + 1 < toks.size() && in(kChatMeal, toks[k + 1].norm);
    // "sold it for 3.45 on Friday", "got it for £20": "for" a sum (with its sign or its pence) tells what the deed
    // fetched, no purpose ("bought tickets for 2 on Friday" may still name the day they are for).
    const bool for_a_sum =
        k + 1 < before_end && (currency_sign(toks[k + 1]) ||
                               (k + 3 < before_end && toks[k + 1].kind == TokKind::Num && punct_is(toks[k + 2], ".") &&
                                !toks[k + 2].space_before && toks[k + 3].kind == TokKind::Num));
    if (toks[k].norm == "for" && !in(kChatMotion, v) && !(k == own_for && in(kChatForOk, v)) && !asked_meal &&
        !for_a_sum && !for_a_while(toks, k + 1, before_end)) {
      return false;
    }
    if (toks[k].norm == "about" && !(k + 1 < before_end && in(kChatObject, toks[k + 1].norm))) return false;
  }
  // "told him to come on Friday", "agreed to meet": the date belongs to the verb after "to".
  if (!in(kChatMotion, v)) {
    for (std::size_t k = verb + 1; k + 1 < before_end; ++k) {
      // "didn't get to meet", "had to leave": the verb before "to" tells it happened (or not) then.
      if (toks[k].norm == "to" && k > verb + 1 && in(kChatToNow, toks[k - 1].norm)) continue;
      if (infinitive_at(k + 1)) return false;
    }
  }
  // "heard back on Thursday", "wrote back": a reply that came then, no report of something else.
  const bool replied = verb + 1 < before_end && toks[verb + 1].norm == "back";
  if ((in(kChatThink, v) || in(kChatReport, v)) && !replied) {
    // What was told or thought needs a past verb of its own: "I told him on Monday" is past, "I heard the
    // shop opens on Sunday" is not.
    std::size_t k = verb + 1;
    if (k < before_end && in(kChatObject, toks[k].norm)) ++k;
    if (k < before_end && (in(kChatThink, v) || in(kEnToldSubject, toks[k].norm))) {
      for (std::size_t j = k; j < before_end; ++j) {
        if (chat_past_word(toks, j, cb)) return true;
      }
      return false;
    }
  }
  return true;
}

bool clause_end_zh(const Token& t) { return punct_is(t, ",;!?.") || bar_mark(t) || t.noise_mark; }

// Both scripts: the tokens fold the traditional characters the rules use into simplified ones (過, 後, 週, 時,
// 點, 開, 來, 個, ...: the table of han_folds), so the lists here hold a traditional word as the tokens spell it:
// its folded characters simplified, the others as written (準備 is read as 准備, 屆時 as 屆时).
constexpr std::string_view kZhSpeech[] = {"表示", "称", "说", "指出", "透露", "稱", "說"};
constexpr std::string_view kZhVerb[] = {"表示", "称",   "说",   "指出", "透露", "宣布", "发布", "报道", "发生", "举行",
                                        "召开", "公布", "发表", "签署", "通过", "结束", "去世", "逝世", "抵达", "到达",
                                        "访问", "会见", "上涨", "下跌", "袭击", "成立", "闭幕", "开幕", "宣告", "举办",
                                        "稱",   "說",   "宣佈", "發布", "發佈", "報道", "報導", "發生", "舉行", "公佈",
                                        "發表", "簽署", "結束", "抵達", "訪問", "會見", "上漲", "襲擊", "閉幕", "舉辦"};
constexpr std::string_view kZhFuture[] = {
    "将",   "要",   "会",   "明天", "后天", "下周", "下个", "下星期", "下礼拜", "提醒", "记得", "计划", "打算", "准备",
    "预计", "预定", "安排", "定于", "拟",   "请",   "别忘", "帮我",   "前",     "每",   "后",   "届时", "即将", "需",
    "应",   "可以", "能",   "想",   "希望", "吗",   "直到", "截止",   "为止",   "?",    "得",   "將",   "會",   "記得",
    "計劃", "預計", "預定", "擬",   "請",   "別忘", "幫我", "即將",   "應",     "嗎",   "為止", "准備", "屆时"};
constexpr std::string_view kZhFutureAfter[] = {"提醒", "记得", "吗",   "?",    "后",   "前", "请", "将", "要",
                                               "明天", "后天", "下周", "别忘", "記得", "嗎", "請", "將", "別忘"};
// Words that start with a one-character verb of the list but are no telling ("说明情况", "称为").
constexpr std::string_view kZhNotVerb[] = {"说明", "说服", "说法", "称为", "称赞", "称号", "称呼",
                                           "說明", "說服", "說法", "稱為", "稱讚", "稱号", "稱呼"};
// A speaker who is the writer or the one written to: "我周五说一下" is a plan, "你周三说吧" an ask.
constexpr std::string_view kZhPlanSubject[] = {"我", "我们", "咱们", "你", "你们", "您", "我們", "咱們", "你們"};
// Verbs of telling or announcing, after which a clause of what was told may follow.
constexpr std::string_view kZhReport[] = {"表示", "称", "说", "指出", "透露", "宣布", "稱", "說", "宣佈"};
constexpr std::string_view kZhReportAfterBad[] = {"提醒", "记得", "记住", "别忘", "吗",
                                                  "?",    "記得", "記住", "別忘", "嗎"};
// The last character of a place ("在记者会上", "在会议中") after which a one-character verb may follow.
constexpr std::string_view kZhPlaceEnd[] = {"上", "中", "时", "里", "内"};
constexpr std::string_view kZhModal[] = {"会", "會", "将", "將", "要", "能", "应", "應", "可", "拟", "擬", "需"};
constexpr std::string_view kZhPod[] = {"晚", "上", "下", "午", "早", "凌", "晨", "中", "傍", "间", "夜"};

std::string join(const std::vector<Token>& toks, std::size_t b, std::size_t e) {
  std::string s;
  for (std::size_t i = b; i < e; ++i) s += toks[i].norm;
  return s;
}

// [lo, hi) bounds the clause read: another day named beside the date takes the words past it.
bool past_zh(const std::vector<Token>& toks, std::size_t tb, std::size_t te, std::size_t lo = 0,
             std::size_t hi = static_cast<std::size_t>(-1)) {
  auto [cb, ce] = clause_around(toks, tb, te, kReach,
                                [&](std::size_t i) { return i < lo || i >= hi || clause_end_zh(toks[i]); });
  // "周一起": from that day on.
  if (te < ce && toks[te].norm == "起") return false;
  // The verb right after the date, past a part of the day or 已/曾.
  std::size_t v = te;
  while (v < ce && v < te + 2 && toks[v].kind == TokKind::Han && in(kZhPod, toks[v].norm)) ++v;
  bool marked = false;
  if (v < ce && (toks[v].norm == "已" || toks[v].norm == "曾")) {
    marked = true;
    ++v;
    if (v < ce && (toks[v].norm == "经" || toks[v].norm == "經")) ++v;
  }
  if (v >= ce) return false;
  // The verb of the list at k: two characters, or one where `single` allows it.
  const auto verb_at = [&](std::size_t k, bool single) -> std::string_view {
    const std::string two = k + 1 < ce ? toks[k].norm + toks[k + 1].norm : std::string();
    if (in(kZhNotVerb, two)) return {};
    for (std::string_view w : kZhVerb) {
      if (two == w || (single && w.size() == 3 && toks[k].norm == w)) return w;
    }
    return {};
  };
  std::string_view verb = verb_at(v, true);
  // A place between the date and the verb: "周三在记者会上表示", "3月2日在北京举行了会谈". Its words are a
  // name, not a future ("会" of 记者会), unless a modal stands right before the verb ("在北京会举行").
  const std::size_t place_b = v;
  if (verb.empty() && (toks[v].norm == "在" || toks[v].norm == "于" || toks[v].norm == "於")) {
    for (std::size_t k = v + 2; k < ce && k <= v + 12; ++k) {
      if (toks[k].kind != TokKind::Han) break;
      verb = verb_at(k, in(kZhPlaceEnd, toks[k - 1].norm));
      if (verb.empty()) continue;
      if (in(kZhModal, toks[k - 1].norm)) return false;
      v = k;
      break;
    }
    const std::string place = join(toks, place_b, v);
    if (place.find("将") != std::string::npos || place.find("將") != std::string::npos) return false;
  }
  if (verb.empty()) return false;
  const std::string before = join(toks, cb, tb);
  const std::size_t after_verb = v + (verb.size() == 3 ? 1 : 2);
  // Words of a future or a request before the verb ("公司将于3月5日发布", "他说周四会举行"), or after it
  // in the clause ("周三发布后提醒我", "发布了吗").
  const std::string lead_in = before + join(toks, te, place_b);
  static const PhraseSet kFuture(kZhFuture);
  if (kFuture.occurs_in(lead_in)) return false;
  const std::string tail = join(toks, after_verb, ce);
  if (in(kZhReport, verb)) {
    // After a verb of telling comes what was told: its future ("他周三表示将于下月访问") is not the date's.
    // A question, a request to be reminded, or "after/before" the telling still read forward.
    static const PhraseSet kReportAfterBad(kZhReportAfterBad);
    if (kReportAfterBad.occurs_in(tail)) return false;
    std::size_t k = after_verb;
    if (k < ce && toks[k].norm == "了") ++k;
    if (k < ce && (toks[k].norm == "以" || toks[k].norm == "之")) ++k;
    if (k < ce && (toks[k].norm == "后" || toks[k].norm == "前")) return false;
  } else {
    static const PhraseSet kFutureAfter(kZhFutureAfter);
    if (kFutureAfter.occurs_in(tail)) return false;
  }
  // 了 after the verb, in its clause: "发布了数据", "举行了会谈".
  if (join(toks, after_verb, std::min(ce, after_verb + 8)).find("了") != std::string::npos) marked = true;
  // 已/曾 before the date: "已于4月28日宣布".
  if (before.find("已") != std::string::npos || before.find("曾") != std::string::npos) marked = true;
  // The news demonstrative as the subject: "该公司", "该部门".
  if (before.find("该") != std::string::npos || before.find("該") != std::string::npos) marked = true;
  // Told on report: "据报道，…", "据悉，…" within reach before the date, across the sentences of a report.
  const std::size_t sb = std::min(cb, tb > kReach ? tb - kReach : 0);
  const std::string lead = join(toks, sb, tb);
  const auto holds_any = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return lead.find(w) != std::string::npos; });
  };
  if (holds_any({"据", "據"}) && holds_any({"报道", "报导", "報道", "報導", "据悉", "據悉", "消息", "了解"})) {
    marked = true;
  }
  // A reporting verb after a named speaker: "他周三表示", "外交部周三称"; "我周五说一下", "你周三说吧" are
  // plans and asks.
  if (in(kZhSpeech, verb) && tb > cb && !in(kZhPlanSubject, before)) marked = true;
  return marked;
}

// Chat in Chinese: "周三我去了医院", "他3号回了老家", "我们中秋的时候回了老家", "我週六去過那家店". 了 or 过
// after a verb in the date's own clause (or 已经/曾), with no word of a future, a plan, an arrangement or a
// habit in it, makes the date its last occurrence; a question counts ("你周五收到了吗"). A date that names
// what a thing is for ("我订了周六的票", "周六的会") or an arrangement in its clause ("约了周五吃饭",
// "改到周四") keeps the forward reading.
constexpr std::string_view kZhChatForward[] = {
    "将", "將", "要", "明天", "后天", "下周", "下个", "下星期", "下礼拜", "提醒", "记得", "記得", "计划", "計劃",
    "打算", "准备", "准備", "预计", "預計", "请", "請", "别忘", "別忘", "帮我", "幫我", "届时", "屆时", "即将", "即將", "想", "希望",
    "能", "可以", "每", "通常", "总是", "總是", "一般", "平时", "经常", "經常", "常常", "往往", "习惯", "習慣", "再",
    "告诉我", "告訴我", "通知我", "订", "訂", "定", "约", "安排", "预约", "預约", "预订", "預訂", "改到", "改成", "推到",
    "挪到", "延到", "延期", "推迟", "推遲", "报名", "報名", "直到", "截止", "为止", "為止", "之前", "以前", "到时",
    "得", "该", "該", "应该", "應該", "必须", "必須", "需要", "正在", "在吗", "等", "快", "马上", "馬上", "就要",
    "给我", "給我", "叫我", "发我", "發我", "如果", "假如", "万一", "的话", "的話", "取消", "推迟", "推遲", "改期",
    "请假", "請假",
    // Cantonese: "到咗打畀我" (call me once there), "就話我知" (then tell me), "嘅話" (if).
    "打畀我", "打俾我", "話我知", "话我知", "嘅話", "嘅话",
    // Words of telling: the date may be what was told ("他週三說了嗎": did he say Wednesday?).
    "说", "說", "讲", "講", "告诉", "告訴", "答应", "答應", "表示", "称", "稱", "回复", "回覆"};
const PhraseSet& chat_forward_set() {
  static const PhraseSet set(kZhChatForward);
  return set;
}
// Words that hold 了 without telling a past ("为了", "除了", "好了", "算了", "了解").
constexpr std::string_view kZhLeNotPast[] = {"为", "為", "除", "好", "算", "行", "对", "罢",
                                             "罷", "得", "极", "極", "太", "多", "少", "不", "了"};
// 会 in a noun ("开会", "聚会", "会议") is no future.
constexpr std::string_view kZhHuiNoun[] = {"个", "开", "聚", "约", "晚", "例", "大", "宴", "舞", "年", "班", "社",
                                           "协", "工", "机", "体", "體", "学", "學", "茶", "酒", "音", "庙", "廟",
                                           "展", "博", "运", "運", "演", "奥", "奧", "峰", "家", "长", "教", "照",
                                           "灯", "唱", "乐", "樂", "动", "布", "谈", "談", "讨", "討", "话", "話"};
constexpr std::string_view kZhHuiNounAfter[] = {"议", "議", "场", "場", "员", "计", "計", "话", "話", "所",
                                                "长", "谈", "談", "面", "见", "見", "客", "合", "堂"};
// Whether 会 at t, between the tokens prev and next (null past the clause), tells a future, outside such a noun.
bool hui_tells_future(const Token& t, const Token* prev, const Token* next) {
  return (t.norm == "会" || t.norm == "會") && !(prev != nullptr && in(kZhHuiNoun, prev->norm)) &&
         !(next != nullptr && in(kZhHuiNounAfter, next->norm));
}
// What may follow the date and name a bound or a thing it is for rather than the time of an event.
constexpr std::string_view kZhBoundAfter[] = {"起", "前", "到", "至", "为", "為", "开", "之", "以"};

// Words a told task may hold before its 把 besides its day: the one told ("你", "大家"), a deadline ("下班前",
// "之前"), and words that press ("一定", "务必", "赶紧", "最好", "先").
constexpr std::string_view kZhTaskBeforeBa[] = {
    "你", "您", "们", "們", "大", "家", "下", "班", "前", "之", "以", "放", "学", "學", "收", "工", "午", "上",
    "晚", "早", "先", "就", "都", "一", "定", "务", "務", "必", "赶", "趕", "紧", "緊", "快", "尽", "盡", "最",
    "好", "记", "記", "得", "要", "马", "馬", "点", "儿", "请", "請", "麻", "烦", "煩", "帮", "幫", "忙", "再"};
// Particles that may follow the 了 that closes a told task ("把合同签了吧").
constexpr std::string_view kZhTaskParticle[] = {"吧", "啊", "哦", "喔", "呀", "啦", "哈", "噢", "嘛", "喇", "呢"};

// "周四下班前把合同签了", "你明天把报告交了吧": a task told with 把 and closed by 了 at the end of its clause,
// with no one doing it but the one told. The 了 tells the task done by then, no past: a subject of its own
// before 把 ("他周四把合同签了") tells what was done. `le` is the 了 at the clause's end [cb, ce).
bool ba_task_told(const std::vector<Token>& toks, std::size_t cb, std::size_t ce, std::size_t tb, std::size_t te,
                  std::size_t le) {
  std::size_t after = le + 1;
  while (after < ce && toks[after].kind == TokKind::Han && in(kZhTaskParticle, toks[after].norm)) ++after;
  // The 了 closes the sentence: a clause after it ("，很顺利") tells how the deed went.
  if (after != ce || (ce < toks.size() && !punct_is(toks[ce], ".!~"))) return false;
  std::size_t ba = cb;
  while (ba < le && !han_in(toks[ba], {"把", "将", "將"})) ++ba;
  if (ba == le) return false;
  // Before 把, only the day said, the one told, the deadline and words that press.
  for (std::size_t k = cb; k < ba; ++k) {
    if (k >= tb && k < te) continue;
    const Token& t = toks[k];
    if (t.kind == TokKind::Num || t.zh >= 0) continue;
    if (t.kind != TokKind::Han || !in(kZhTaskBeforeBa, t.norm)) return false;
  }
  return true;
}

// "你什么时候到的？周一", "啥时候剪的头？周六下午", "你幾時返咗嚟㗎？禮拜六": a day that answers, as a sentence of its own, a
// question of when something happened, told with 的, 了, 咗 or 过.
bool answers_past_question_zh(const std::vector<Token>& toks, std::size_t tb) {
  if (tb == 0 || !punct_is(toks[tb - 1], "?")) return false;
  std::size_t qb = tb - 1;
  while (qb > 0 && tb - qb < 24 && !sentence_end_at(toks, qb - 1)) --qb;
  const std::string question = join(toks, qb, tb - 1);
  static const PhraseSet kWhen(
      {"什么时候", "啥时候", "几时", "几点", "几号", "哪天", "哪一天", "边日", "邊日", "什么时间"});
  static const PhraseSet kDone({"了", "咗", "过", "上次", "昨"});
  if (!kWhen.occurs_in(question)) return false;
  const Token& last = toks[tb - 2];
  // 的 of what was done ends the question or stands just before its object ("剪的头").
  bool de = false;
  for (std::size_t k = tb - 1; k-- > qb && tb - 1 - k <= 3;) de = de || han_in(toks[k], {"的", "嘅", "㗎"});
  return (de || kDone.occurs_in(question)) && !han_in(last, {"吗", "嗎"});
}

// Whether the mark of the past at `k` closes a ticket or seat bought or booked, said in the few characters before it
// from `b`: "买好票了", "訂咗位", "票买了", "位订好了".
bool booked_zh(const std::vector<Token>& toks, std::size_t b, std::size_t k) {
  bool thing = false, bought = false;
  for (std::size_t i = k; i > b && k - i < 4;) {
    const Token& t = toks[--i];
    thing = thing || han_in(t, {"票", "位", "枱", "檯", "桌"});
    bought = bought || han_in(t, {"买", "買", "订", "訂", "抢", "搶"});
  }
  return thing && bought;
}

// Whether the 了 at `k` closes what follows "once done, then" (完就, 后就) said after the date ending at `te`: "1/9 考完就放
// 寒假了" tells what comes once the exam is done ("我6号就到了" tells an arrival).
bool then_zh(const std::vector<Token>& toks, std::size_t te, std::size_t k) {
  if (!han_in(toks[k], {"了"})) return false;
  for (std::size_t i = k; i > te + 1 && k - i < 5;) {
    --i;
    if (han_in(toks[i], {"就"}) && han_in(toks[i - 1], {"完", "后", "後"})) return true;
  }
  return false;
}

bool past_chat_zh(const std::vector<Token>& toks, std::size_t tb, std::size_t te, std::size_t lo = 0,
                  std::size_t hi = static_cast<std::size_t>(-1)) {
  // In chat a tilde ("周六早上7点爬山～辛苦了") ends a clause as a comma does, and so does a space once the date's
  // clause holds words of its own ("周三晚上8点上课 考了90分"); a space right after the date ("周六 去了公园")
  // only sets the date apart.
  std::size_t own_words = te;
  while (own_words < toks.size() && own_words - te < kReach && toks[own_words].kind != TokKind::Han) ++own_words;
  // A score set apart by spaces is part of the report it is said in ("28/2 嗰場 2:0 贏咗"), as are the words after it.
  // So is a game of the match named before its score ("2/3 那场 第一局21:15 第二局21:18 赢了").
  const auto score_said_at = [&](std::size_t i) {
    return (toks[i].kind == TokKind::Num && score_pair_at(toks, i)) || (i >= 3 && score_pair_at(toks, i - 3)) ||
           (han_in(toks[i], {"第"}) && i + 3 < toks.size() && han_in(toks[i + 2], {"局", "盘", "盤"}) &&
            toks[i + 3].kind == TokKind::Num);
  };
  auto [cb, ce] = clause_around(toks, tb, te, kReach, [&](std::size_t i) {
    return i < lo || i >= hi || clause_end_zh(toks[i]) || punct_is(toks[i], "~") ||
           (i > own_words && toks[i].space_before &&
            (toks[i].kind == TokKind::Han || (toks[i].kind == TokKind::Num && toks[i - 1].kind == TokKind::Han)) &&
            !score_said_at(i));
  });
  if (cb == tb && answers_past_question_zh(toks, tb)) return true;
  // What follows tells the past only by one of these marks in the clause, or a score after the date that reports its
  // game ("1/3 場波 2:2 打和"): with none near, nothing does.
  bool mark_near = false;
  bool score_told = false;
  // A day given to the hour names a plan's time rather than the game a score reports ("6月18号晚上8点 最后比分4:1").
  const bool to_the_hour = std::any_of(toks.begin() + static_cast<std::ptrdiff_t>(tb),
                                       toks.begin() + static_cast<std::ptrdiff_t>(te),
                                       [](const Token& t) { return han_in(t, {"点", "點", "时", "時"}) || punct_is(t, ":"); });
  for (std::size_t k = cb; k < ce && !mark_near; ++k) {
    const Token& t = toks[k];
    if (t.kind == TokKind::Num && k >= te && !to_the_hour && score_pair_at(toks, k)) mark_near = score_told = true;
    if (t.kind != TokKind::Han) continue;  // the mark of a word is its own (may_tell_past_en)
    if (t.may_tell_past < 0) {
      t.may_tell_past = han_in(t, {"了", "咗", "过", "曾", "已"}) ? 1 : han_in(t, {"的", "嘅"}) ? 2 : 0;
    }
    // 的 and 嘅 tell it only at the end of the clause, after the time. A ticket or a seat bought or booked is for the
    // time still to come ("禮拜六9點半那場電影我買好票了", "周五的位订好了").
    // "我已經買好票了": 已 before the buying.
    const auto booked = [&] {
      return booked_zh(toks, cb, k) || (han_in(t, {"已"}) && booked_zh(toks, k, std::min(ce, k + 5)));
    };
    mark_near = (t.may_tell_past == 1 && !booked() && !then_zh(toks, te, k)) ||
                (t.may_tell_past == 2 && k > te && k + 2 >= ce);
  }
  if (!mark_near) return false;
  if (te < ce && toks[te].kind == TokKind::Han) {
    const Norm& n = toks[te].norm;
    // "周六的票", "周五的会": what the thing is for; "中秋的时候" is the time itself.
    if (n == "的" && !(te + 2 < ce && toks[te + 1].norm == "时" && toks[te + 2].norm == "候")) return false;
    if (n == "开") {
      if (te + 1 < ce && (toks[te + 1].norm == "始")) return false;
    } else if (n == "到") {
      // "周五到周日", "3点到5点": a range; "八点到家了", "周一到了" tell an arrival.
      if (te + 1 < ce && (toks[te + 1].kind == TokKind::Num || toks[te + 1].zh >= 0 ||
                          han_in(toks[te + 1], {"周", "星", "礼", "下", "明", "后", "月", "年", "今", "本", "这", "中",
                                                "晚", "早", "凌", "傍", "午"}))) {
        return false;
      }
    } else if (in(kZhBoundAfter, n)) {
      return false;
    }
  }
  if (tb > cb && (han_in(toks[tb - 1], {"到", "至", "等", "从", "自", "截"}))) return false;
  // 了, 过 or 咗 after a verb before the date closes a clause of its own; what is said before it belongs to
  // that clause ("经理已经通知了周四开会": 已经 tells the notice, not the meeting).
  std::size_t opens = cb;
  for (std::size_t k = cb + 1; k < tb; ++k) {
    if (han_in(toks[k], {"了", "咗", "过"}) && toks[k - 1].kind == TokKind::Han && toks[k - 1].zh < 0) opens = k + 1;
  }
  // 係…嘅 in Cantonese tells what happened, as 是…的 does ("佢係星期四走嘅").
  bool hai = false;
  for (std::size_t k = cb; k < tb && !hai; ++k) hai = han_in(toks[k], {"係"});
  bool marked = false;
  for (std::size_t k = opens; k < ce; ++k) {
    if (k >= tb && k < te) continue;
    const Token& t = toks[k];
    if (t.kind != TokKind::Han) continue;
    const Token* prev = k > cb && !(k == te) ? &toks[k - 1] : nullptr;
    const Token* next = k + 1 < ce ? &toks[k + 1] : nullptr;
    const Norm& w = t.norm;
    // 了, 过 or 咗 before the date close a clause of their own ("收到了周四见", "落地了八点打给你"): the date
    // opens what comes next.
    if (k < tb && (w == "了" || w == "咗" || w == "过")) continue;
    if (hui_tells_future(t, prev, next)) return false;
    // 咗 is the Cantonese 了 ("我禮拜二去咗醫院"); with 先 after it in the clause it sets one step after
    // another ("食咗飯先走": leave once we have eaten), which tells no past.
    if (w == "咗") {
      bool then = false;
      for (std::size_t j = k + 1; j < ce && !then; ++j) then = han_in(toks[j], {"先"});
      if (then) return false;
    }
    if (w == "了" || w == "咗") {
      if (prev == nullptr || prev->kind != TokKind::Han || in(kZhLeNotPast, prev->norm)) continue;
      if (next != nullptr && han_in(*next, {"解"})) continue;
      if (k >= 2 && han_in(toks[k - 2], {"太"})) continue;  // "太早了": too early, no deed
      if (w == "了" && k > te && ba_task_told(toks, cb, ce, tb, te, k)) continue;
      marked = true;
    } else if (w == "过") {
      // "去过", "看過": after a verb; "过来", "过生日", "周末过得" are other words.
      if (prev == nullptr || prev->kind != TokKind::Han || prev->zh >= 0) continue;
      if (next != nullptr && han_in(*next, {"来", "去", "年", "节", "生", "日", "得", "夜", "早", "一", "两"})) {
        continue;
      }
      marked = true;
    } else if (w == "曾" || ((w == "已") && next != nullptr && han_in(*next, {"经", "經"}))) {
      marked = true;
    } else if ((w == "的" || (w == "嘅" && hai)) && k > te && prev != nullptr && prev->kind == TokKind::Han && prev->zh < 0 &&
               !han_in(*prev, {"好", "是", "对", "對", "行"}) &&
               (k + 1 == ce || (k + 2 == ce && toks[k + 1].kind == TokKind::Han && toks[k + 1].zh < 0))) {
      // "我八点到的", "他周五走的", "我们11月20号搬的家": what happened, told with 是…的 (its object may
      // follow in one character); 好的 and 是的 say yes ("周一好的").
      marked = true;
    }
  }
  if (!marked && !score_told) return false;
  // A word of what is still to come in the clause reads it forward, whatever marks the past. The clause's text is
  // put together only now, for the few dates a mark of the past stands beside.
  std::string clause = join(toks, cb, tb) + "|" + join(toks, te, ce);
  // Words that hold a word of the list: 快递 (a parcel) and 快餐 are no "soon", 麻将 (mahjong) no "will", 签约 (a
  // contract signed) and 大约 no arrangement.
  for (std::string_view noun :
       {"快递", "快遞", "快餐", "快乐", "快樂", "快件", "麻将", "麻將", "签约", "簽约", "合约", "大约"}) {
    for (std::size_t at = clause.find(noun); at != std::string::npos; at = clause.find(noun, at)) {
      clause.replace(at, noun.size(), "|");
    }
  }
  return !chat_forward_set().occurs_in(clause);
}

// Verbs of a visit whose particle "by" a rule may read as a deadline ("stopped by on Tuesday", "swing by at
// 3"): the particle is the verb's, and the time after it that of the visit.
constexpr std::string_view kVisitVerbs[] = {
    "stop",     "stopped", "stopping", "stops",   "pop",      "popped", "popping", "pops", "swing",  "swung",
    "swinging", "swings",  "drop",     "dropped", "dropping", "drops",  "come",    "came", "coming", "comes"};

// Week words that only point ahead: a verb told in the past does not turn them back.
constexpr std::string_view kAheadWeekWords[] = {"next", "coming", "upcoming"};
// Words after "this X's event was" that tell a plan changed or still to come ("was cancelled", "was moved to
// 4", "was going to be"): the event is still ahead.
constexpr std::string_view kPlanChanged[] = {
    "cancelled", "canceled", "postponed", "delayed",  "moved",    "pushed",   "rescheduled", "called",
    "changed",   "shifted",  "bumped",    "supposed", "going",    "gonna",    "meant",       "planned",
    "scheduled", "set",      "booked",    "due",      "expected", "will",     "would",       "ll",
    "tomorrow",  "next",     "coming",    "upcoming", "brought",  "switched", "swapped",     "rained"};

// Words that end the event's name before any "was": a verb of the present or a future of its own.
constexpr std::string_view kThisEventNotNoun[] = {"is",  "are",   "will",   "would", "be",    "has", "have",
                                                  "can", "could", "should", "must",  "might", "may", "s",
                                                  "ll",  "and",   "but",    "or",    "so",    "if",  "when"};

}  // namespace

bool score_pair_at(const std::vector<Token>& toks, std::size_t k) {
  if (k + 2 >= toks.size()) return false;
  const Token& a = toks[k];
  const Token& b = toks[k + 2];
  // A result said right after it makes any pair a score ("1-3 輸咗", "2-4 loss", "21:19 拿下").
  const std::size_t r = k + 3;
  const bool result = r < toks.size() && (han_in(toks[r], {"输", "赢", "輸", "贏", "胜", "勝", "负", "負", "败", "敗"}) ||
                                          (r + 1 < toks.size() && han_in(toks[r], {"拿"}) && han_in(toks[r + 1], {"下"})) ||
                                          word_in(toks[r], {"loss", "win", "defeat", "victory", "lost", "won", "draw"}));
  // A colon joins a score only where no clock could stand, or before a result: a clock's minutes take two digits
  // ("2:0", "1:1"), and its hour and minutes are in range ("58:62"). A slash joins runs and wickets ("287/6"), never a
  // day and month.
  const bool colon = punct_is(toks[k + 1], ":") && (b.norm.size() == 1 || a.value > 24 || b.value > 59 || result);
  const bool innings = punct_is(toks[k + 1], "/") && a.value > 31 && b.value <= 10;
  if (a.kind != TokKind::Num || b.kind != TokKind::Num || a.norm.size() > 3 || b.norm.size() > 3 ||
      !(punct_is_dash(toks[k + 1]) || colon || innings) || toks[k + 1].space_before || b.space_before) {
    return false;
  }
  // Part of a longer run of numbers and marks ("2026-03-04", "1.5-2", "3-1-2"), or an hour's ("3-1pm"): none.
  const auto glued = [&](std::size_t i) {
    return i < toks.size() && !toks[i].space_before && (toks[i].kind != TokKind::Punct || punct_is(toks[i], "-/.:"));
  };
  if ((k > 0 && !a.space_before && toks[k - 1].kind == TokKind::Punct && punct_is(toks[k - 1], "-/.:")) || glued(k + 3)) {
    return false;
  }
  const std::uint64_t x = a.value;
  const std::uint64_t y = b.value;
  // "2-14 to 1-11": goals and points, each side's goals few and its points more than a half day's hours, told as
  // one side's score to the other's. A span of hours changed for another ("from 9-5 to 10-6") never reads so.
  const auto goals_points = [&](std::size_t g) {
    return g + 2 < toks.size() && toks[g].kind == TokKind::Num && punct_is_dash(toks[g + 1]) &&
           !toks[g + 1].space_before && toks[g + 2].kind == TokKind::Num && !toks[g + 2].space_before &&
           toks[g].value <= 6 && toks[g].value < toks[g + 2].value;
  };
  const auto joined = [&](std::size_t g, std::size_t to) {
    return to < toks.size() && word_in(toks[to], {"to", "v", "vs"}) && goals_points(g) &&
           std::max(toks[g + 2].value, y) > 12;
  };
  if (goals_points(k) && ((k + 6 < toks.size() && joined(k + 4, k + 3)) || (k >= 4 && joined(k - 4, k - 1)))) {
    return true;
  }
  // No span of hours starts at 24 or later ("24-18"), but "24-7" is round the clock.
  return colon || innings || result || x == 0 || y == 0 ||
         (x >= y && ((x >= 24 && !(x == 24 && y == 7)) || (x == y && x != 12) || x < 6));
}

bool this_event_told(const std::vector<Token>& toks, std::size_t tb) {
  if (tb >= toks.size()) return false;
  // "this Friday's party" or "Friday's party": the day's possessive, its event named after it.
  const std::size_t day = toks[tb].norm == "this" ? tb + 1 : tb;
  const std::size_t name = day + 3;
  if (name >= toks.size() || !apostrophe(toks[day + 1]) || toks[day + 2].norm != "s") return false;
  const auto told = [](const Token& t) { return word_in(t, {"was", "were", "wasn", "weren"}); };
  // "was this Friday's party fun?", "how did Monday's interview go?": asked of the event told, before it.
  std::size_t rest = 0;
  if (tb > 0 && (told(toks[tb - 1]) || toks[tb - 1].norm == "did" || toks[tb - 1].norm == "didn")) rest = name;
  for (std::size_t j = name; rest == 0 && j < toks.size() && j < day + 9; ++j) {
    const Token& t = toks[j];
    if (t.kind != TokKind::Word) return false;
    // A past verb after the event's name tells it as well ("Monday's call went well"); one right after the
    // possessive describes the event ("this Friday's sold out show").
    if (told(t) || (j > name && !in(kPlanChanged, t.norm) && chat_past_word(toks, j, name))) {
      rest = j + 1;
    } else if (in(kThisEventNotNoun, t.norm) || in(kChatPresent, t.norm) || in(kPlanChanged, t.norm)) {
      return false;
    }
  }
  if (rest == 0) return false;
  for (std::size_t j = rest; j < toks.size() && j - rest < kReach && !chat_boundary(toks, j); ++j) {
    if (in(kPlanChanged, toks[j].norm)) return false;
  }
  return true;
}

bool visit_particle(const std::vector<Token>& toks, std::size_t tb, std::size_t te) {
  // "dropped by 5 on Friday" is an amount: the particle stands before "on" or "at" only.
  return tb > 0 && tb + 1 < te && te <= toks.size() && toks[tb].norm == "by" && in(kVisitVerbs, toks[tb - 1].norm) &&
         (toks[tb + 1].norm == "on" || toks[tb + 1].norm == "at");
}

void small_hours_not_ahead(Single& s, const LocalDateTime& ref) {
  if (!s.date || s.date->kind != DatePart::Fixed || s.date->day + 1 != ref.days || !s.clock || s.clock->ambiguous ||
      s.clock->hour <= 24) {
    return;
  }
  ClockPart& c = *s.clock;
  if ((c.hour - 24) * 3600 + c.minute * 60 + c.second > ref.secs) c.hour -= 24;
}

bool since_start(const std::vector<Token>& toks, std::size_t tb, std::size_t te) {
  if (!word_in(toks[tb], {"since"}) && !(tb > 0 && word_in(toks[tb - 1], {"since"}))) return false;
  // "this morning's call" owns a thing; "tomorrow's a holiday" says what the day is.
  const bool owns = te + 2 < toks.size() && punct_is(toks[te], "'") && toks[te + 1].norm == "s" &&
                    !word_in(toks[te + 2], {"a", "an", "the", "no", "not"});
  return owns || !(te < toks.size() && in(kEnAfterBad, toks[te].norm));
}

bool told_as_past(const std::vector<Token>& toks, std::size_t tb, std::size_t te, bool english, std::size_t hi,
                  std::size_t lo) {
  if (tb >= te || te > toks.size()) return false;
  // Strongest first: a week word that only points ahead, then "this X's" event told with was/were, then the
  // verb that governs the date. Nothing said: ahead.
  if (english) {
    for (std::size_t k = tb; k < te && k < tb + 2; ++k) {
      if (in(kAheadWeekWords, toks[k].norm)) return false;
    }
    if (this_event_told(toks, tb)) return true;
    if (since_start(toks, tb, te)) return true;
  }
  return past_tense_around(toks, tb, te, english, hi, lo);
}

bool told_as_plan_zh(const std::vector<Token>& toks, std::size_t tb, std::size_t te, std::size_t lo,
                     std::size_t hi) {
  if (tb >= te || te > toks.size()) return false;
  auto [sb, se] = clause_around(toks, tb, te, kReach,
                                [&](std::size_t i) { return i < lo || i >= hi || punct_is(toks[i], ".!?;"); });
  auto [cb, ce] = clause_around(toks, tb, te, kReach,
                                [&](std::size_t i) { return i < sb || i >= se || clause_end_zh(toks[i]); });
  // The end of a clause: a mark, an emoji or laughter, or the end of the message.
  const auto clause_ends_at = [&](std::size_t i) {
    return i >= se || toks[i].kind == TokKind::Punct || is_noise_token(toks[i]);
  };
  // Cantonese says 啦 for a proposal ("去行山啦"), where Mandarin says it of a deed done ("去医院啦").
  // Asked only when 啦 closes a clause.
  const auto cantonese = [&] {
    if (han_in(toks[tb], {"今", "呢"}) && tb + 1 < te && han_in(toks[tb + 1], {"个"})) return true;
    for (std::size_t k = sb; k < se; ++k) {
      if (han_in(toks[k], {"哋", "嚟", "睇", "冇", "唔", "佢", "係", "嘅", "啲", "喺", "咁", "嘢", "齊"})) return true;
    }
    return false;
  };
  // Words of a plan, a wish or a future, and of a question that proposes ("有空吗", "得唔得閒"). "一起吃饭" alone may
  // tell of a dinner had: it is no plan by itself, but asked ("这周六一起吃饭？") it proposes.
  static const PhraseSet kPlanWords({"要",     "想",   "打算", "准备", "准備", "计划", "計劃", "将",    "將",
                                     "记得",   "記得", "别忘", "別忘", "有空", "方便", "得闲",  "得閒",
                                     "得唔得", "諗住", "谂住", "约",   "安排", "得去", "去不去"});
  static const PhraseSet kTogether({"一起", "一齐", "一齊", "一块", "咱们", "咱們", "我们", "我們", "我哋"});
  // "去爬山怎么样", "好不好": asks how a plan suits; "这周三的会怎么样", "开得怎么样",
  // "考得如何" ask how a thing went.
  static const PhraseSet kHowAbout({"怎么样", "点样", "好不好", "行不行", "如何"});
  const bool asked = se < toks.size() && punct_is(toks[se], "?");
  const bool thing_of_the_day = te < se && han_in(toks[te], {"的", "嘅"});
  // A later clause that tells how it went ("结果下雨了", "后来没去成") is read with the date's own.
  const auto han_word_at = [&](std::size_t k, std::string_view w) {
    for (; !w.empty(); ++k) {
      if (k >= se || toks[k].kind != TokKind::Han || !w.starts_with(toks[k].norm)) return false;
      w.remove_prefix(toks[k].norm.size());
    }
    return true;
  };
  std::size_t outcome_from = se;
  for (std::size_t k = ce; k < se && outcome_from == se; ++k) {
    if (k == 0 || toks[k - 1].kind != TokKind::Punct || toks[k].kind != TokKind::Han) continue;
    for (std::string_view w :
         {"结果", "結果", "后来", "最后", "可惜", "但是", "可是", "不过", "但", "却", "卻", "谁知", "誰知", "点知"}) {
      if (han_word_at(k, w)) {
        outcome_from = k;
        break;
      }
    }
  }
  std::string words;
  bool plan = false;
  for (std::size_t k = sb; k < se; ++k) {
    const Token& t = toks[k];
    if ((k >= tb && k < te) || t.kind != TokKind::Han) {
      words += '|';
      continue;
    }
    words += t.norm;
    const Token* prev = k > sb && !(k == te) ? &toks[k - 1] : nullptr;
    const Token* next = k + 1 < se ? &toks[k + 1] : nullptr;
    const Norm& w = t.norm;
    // What is told as done or not done is read in the date's own clause: a clause after it may tell of something
    // else ("这周二一起吃个饭吧，好久没见了").
    const bool own = (k >= cb && k < ce) || k >= outcome_from;
    // Told as done: 了 or 咗 after a verb, 过 of an experience, 已经, 曾.
    if (own && (w == "咗" || w == "曾" || (w == "已" && next != nullptr && han_in(*next, {"经", "經"})))) return false;
    if (own && w == "了" && prev != nullptr && prev->kind == TokKind::Han && !in(kZhLeNotPast, prev->norm) &&
        !(next != nullptr && han_in(*next, {"解"})) && !han_in(*prev, {"忘"}) && !(k >= 2 && han_in(toks[k - 2], {"太"}))) {
      return false;
    }
    if (own && w == "过" && prev != nullptr && prev->kind == TokKind::Han && prev->zh < 0 &&
        !(next != nullptr && han_in(*next, {"来", "去", "年", "节", "生", "日", "得", "夜", "早"}))) {
      return false;
    }
    // Asked whether it was done: 没 closing the clause ("去看电影没", "去了没有"), "去没去", "有没有去"; or told as
    // not done, 没 or Cantonese 冇 before a verb of going or doing ("没去爬山吧", "有冇去行山"). "没空", "没事" tell
    // of the day itself.
    if (own && (w == "没" || w == "沒" || w == "冇")) {
      if (next != nullptr && han_in(*next, {"去", "来", "吃", "看", "做", "玩", "回", "见", "見", "开"})) {
        return false;
      }
      const bool closes = clause_ends_at(k + 1) || (next != nullptr && han_in(*next, {"有"}) && clause_ends_at(k + 2));
      const bool a_not_a = prev != nullptr && next != nullptr && prev->kind == TokKind::Han && prev->norm == next->norm;
      if (prev != nullptr && prev->kind == TokKind::Han && (closes || a_not_a) && !han_in(*prev, {"有"})) return false;
      if (a_not_a && k + 2 < se && han_in(toks[k + 2], {"去", "来"})) return false;
    }
    // A proposal closing its clause ("去爬山吧"); "好吧", "对吧", "是吧" accept or guess.
    if (w == "吧" && clause_ends_at(k + 1) &&
        !(prev != nullptr && han_in(*prev, {"好", "对", "是", "行", "的", "了", "算", "罢", "罷", "吧"}))) {
      plan = true;
    }
    // Cantonese 啦 after a verb ("食飯啦"); after a word of how things are it tells them ("好忙啦").
    if (w == "啦" && clause_ends_at(k + 1) && cantonese() &&
        !(prev != nullptr &&
          han_in(*prev, {"好", "係", "得", "忙", "累", "攰", "靚", "正", "掂", "冇", "多", "少", "慘", "难",
                         "易", "平", "贵", "貴", "快", "慢", "迟", "遲", "早", "热", "熱", "冻", "啦"}))) {
      plan = true;
    }
    // 会 as a verb ("我们会去"), not in a noun ("开会", "会议", "这周一的会").
    if (hui_tells_future(t, prev, next) && !(prev != nullptr && han_in(*prev, {"的"}))) plan = true;
    // 去 before a verb in the date's own clause, the sentence's last ("去爬山", "去行山"); a clause after it may tell
    // how it went ("这周一去医院检查，医生说没事"). 去年, 过去, 失去 are other words.
    if (w == "去" && k >= cb && k < ce && ce >= se && next != nullptr && next->kind == TokKind::Han && next->zh < 0 &&
        !han_in(*next, {"年", "世", "了", "过", "咗", "掉", "的", "嘅", "处", "向"}) &&
        !(prev != nullptr && han_in(*prev, {"过", "失", "死", "离", "離", "除", "逝", "上", "下"}))) {
      plan = true;
    }
  }
  static const PhraseSet kHowItWent({"得怎", "得点", "得如", "得好不好", "得行不行"});
  plan = plan || kPlanWords.occurs_in(words) || (asked && kTogether.occurs_in(words)) ||
         (!thing_of_the_day && !kHowItWent.occurs_in(words) && kHowAbout.occurs_in(words));
  // A plan told in the past all the same ("这周六本来要去爬山，结果下雨了") is no plan for the next one; the reading of
  // the tense, the dearer pass, is asked only of a sentence that plans.
  return plan && !past_zh(toks, tb, te, lo, hi) && !past_chat_zh(toks, tb, te, lo, hi);
}

bool sat_is_verb(const std::vector<Token>& toks, std::size_t k) {
  return k < toks.size() && toks[k].norm == "sat" && after_subject(toks, k, kChatOpenSubject);
}

bool clause_tells_past(const std::vector<Token>& toks, std::size_t cb, std::size_t ce, bool english) {
  if (english) {
    for (std::size_t k = cb; k < ce; ++k) {
      // "it's rammed then", "we're booked up": a word of a deed after a present "be" tells a state.
      if (k > cb && word_in(toks[k - 1], {"s", "is", "are", "re", "m", "am"})) continue;
      if (chat_past_word(toks, k, cb)) return true;
      // "we booked the place", "I planned it": a deed told by its doer, whatever the verb names.
      if (k > cb && word_in(toks[k - 1], {"i", "we", "they", "he", "she"}) && toks[k].kind == TokKind::Word &&
          toks[k].norm.size() >= 4 && toks[k].norm.ends_with("ed") &&
          !(in(kChatNotEd, toks[k].norm) && !word_in(toks[k], {"booked", "planned", "reserved", "arranged"}))) {
        return true;
      }
    }
    return false;
  }
  // A deed told as done: 了, 过 or 咗 right after a verb, not in a word of its own ("为了", "好了", "除了", "过来").
  for (std::size_t k = cb + 1; k < ce; ++k) {
    if (!han_in(toks[k], {"了", "过", "咗"})) continue;
    if (han_in(toks[k - 1], {"为", "為", "除", "好", "算", "对", "行", "得", "太", "极", "極", "死", "晚"})) continue;
    if (k >= cb + 2 && han_in(toks[k - 2], {"太"})) continue;  // "太早了": too early, no deed
    if (k + 1 < ce && han_in(toks[k + 1], {"来", "去", "年", "节", "期", "后", "头"})) continue;
    return toks[k - 1].kind == TokKind::Han && toks[k - 1].zh < 0;
  }
  return false;
}

bool past_tense_around(const std::vector<Token>& toks, std::size_t tb, std::size_t te, bool english, std::size_t hi,
                       std::size_t lo) {
  if (tb >= te || te > toks.size()) return false;
  // "11:45 a.m. the concert was amazing": the point that closes the phrase's abbreviation also ends its sentence
  // when a word set apart follows; what comes after is read as a sentence of its own.
  if (te > tb + 1 && punct_is(toks[te - 1], ".") && te < toks.size() && toks[te].space_before) --te;
  if (english && visit_particle(toks, tb, te)) ++tb;
  return english ? past_en(toks, tb, te) || past_chat_en(toks, tb, te, hi)
                 : past_zh(toks, tb, te, lo, hi) || past_chat_zh(toks, tb, te, lo, hi);
}

bool late_clock_told(const std::vector<Token>& toks, std::size_t tb, std::size_t te, bool english, Value& v) {
  if (english || tb >= te || te > toks.size() || v.span || !v.single.clock) return false;
  // "我凌晨2点才睡", "他十点才起床": 才 and a verb of going to bed, getting up or getting home after the clock; a
  // plan or a future in the clause ("要到凌晨2点才睡") keeps it ahead.
  if (te + 1 >= toks.size() || !han_in(toks[te], {"才"})) return false;
  static constexpr std::string_view kLateVerbs[] = {"睡",     "瞓",       "起床",   "起身", "醒",   "到家", "回家",
                                                    "回到家", "返到屋企", "返屋企", "下班", "放工", "收工", "回来"};
  auto [cb, ce] = clause_around(toks, tb, te, kReach, [&](std::size_t i) { return clause_end_zh(toks[i]); });
  const std::string after = join(toks, te + 1, ce);
  if (!std::any_of(std::begin(kLateVerbs), std::end(kLateVerbs),
                   [&](std::string_view w) { return after.starts_with(w); })) {
    return false;
  }
  const std::string clause = join(toks, cb, tb) + "|" + after;
  if (chat_forward_set().occurs_in(clause) || clause.find("会") != std::string::npos ||
      clause.find("會") != std::string::npos) {
    return false;
  }
  ClockPart& c = *v.single.clock;
  if (!c.ambiguous) return true;
  // A bare hour said of going to bed late is one of the night: 12 is midnight, 1 to 5 the small hours. Any
  // other bare hour may be either half of the day and is left as it is.
  const bool to_bed = han_in(toks[te + 1], {"睡", "瞓"});
  if (!to_bed || c.pod >= 0 || !(c.hour == 12 || (c.hour >= 1 && c.hour <= 5))) return false;
  c.hour %= 12;
  c.ambiguous = false;
  return true;
}

bool past_clock_in_clause(const std::vector<Token>& toks, std::size_t tb, std::size_t te, std::size_t cb,
                          std::size_t ce, bool english) {
  if (tb >= te || te > cb || cb >= ce || ce > toks.size()) return false;
  for (std::size_t k = te; k < cb; ++k) {
    if (english ? chat_boundary(toks, k) : clause_end_zh(toks[k])) return false;
  }
  return english ? past_chat_en(toks, tb, te) : past_chat_zh(toks, tb, te);
}

bool to_last_clock(Value& v, const LocalDateTime& ref) {
  if (v.span || v.single.date || !v.single.clock || v.single.exact || v.single.offset_minutes) return false;
  ClockPart& c = *v.single.clock;
  int hours[2] = {c.hour, c.hour};
  if (c.ambiguous) {
    hours[0] = c.hour % 12;
    hours[1] = c.hour % 12 + 12;
    if (c.hour % 12 == 0) hours[0] = hours[1] = 12;  // a bare 12 is noon
  }
  // The latest reading at or before the reference, today or yesterday.
  for (std::int64_t back = 0; back <= 1; ++back) {
    for (int i = 1; i >= 0; --i) {
      const int h = hours[i];
      if (h > 23) continue;
      const std::int32_t secs = h * 3600 + c.minute * 60 + c.second;
      if (back == 0 && secs > ref.secs) continue;
      c.hour = h;
      c.ambiguous = false;
      v.single.date = DatePart{DatePart::Fixed, ref.days - back, Grain::Day, 0, 0};
      return true;
    }
  }
  return false;
}

bool to_last_occurrence(Value& v, std::int64_t ref_days, bool weekday_before_today) {
  if (v.span || !v.single.date || v.single.exact) return false;
  DatePart& d = *v.single.date;
  const CivilDate today = civil_from_days(ref_days);
  std::optional<std::int64_t> day;
  Grain grain = Grain::Day;
  switch (d.kind) {
    case DatePart::Fixed: {
      // A weekend named bare: the last one begun on or before the reference day.
      if (d.weekend) {
        if (d.day > ref_days) d.day -= 7;
        d.weekend = false;
        return true;
      }
      // A holiday named bare: the last one on or before the reference day.
      if (d.holiday < 0) return false;
      if (d.day <= ref_days) return true;
      day = entry_day(static_cast<HolidayEntry>(d.holiday), HolidayWhen::Before, ref_days + 1, 0);
      break;
    }
    case DatePart::NextWeekday: {
      const std::int64_t back = (weekday_of(ref_days) - d.a + 7) % 7;
      day = add_days(ref_days, back == 0 && weekday_before_today ? -7 : -back);
      break;
    }
    case DatePart::NextMonth:
      day = checked_day(d.a <= today.month ? today.year : today.year - 1, d.a, 1);
      grain = Grain::Month;
      break;
    case DatePart::NextMonthDay:
      // A weekday said with a month-day settles the day itself ("began on Sunday, March 1", "since Sunday,
      // March 1"): the agreeing day nearest the reference, when that is on or before it; no older one is looked for.
      if (d.wd >= 0) {
        day = agreeing_month_day(d, ref_days);
        if (day && *day > ref_days) return false;
        break;
      }
      for (std::int64_t y = today.year; y >= today.year - 8 && !day; --y) {
        auto c = checked_day(y, d.a, d.b);
        if (c && *c <= ref_days) day = c;
      }
      break;
    case DatePart::NextDom:
      for (std::int64_t k = 0; k <= 12 && !day; ++k) {
        const std::int64_t index = today.year * 12 + (today.month - 1) - k;
        auto c = checked_day(index / 12, index % 12 + 1, d.a);
        if (c && *c <= ref_days && (d.wd < 0 || weekday_of(*c) == d.wd)) day = c;
      }
      break;
    default:
      return false;
  }
  if (!day) return false;
  d = DatePart{DatePart::Fixed, *day, grain, 0, 0};
  return true;
}

void keep_past_clock_not_after(Single& s, const LocalDateTime& ref) {
  if (!s.date || s.date->kind != DatePart::Fixed || s.date->day != ref.days || !s.clock || s.exact) return;
  const ClockPart& c = *s.clock;
  const auto secs = [&](int h) { return h * 3600 + c.minute * 60 + c.second; };
  if (c.ambiguous) {
    // The reading of another day (1 to 6 in the afternoon, 7 to 12 as said), else the morning one.
    const int later = c.hour >= 1 && c.hour <= 6 ? c.hour + 12 : c.hour;
    if (secs(later) <= ref.secs || secs(c.hour % 12) <= ref.secs) {
      s.date->earlier = true;
      return;
    }
  } else if (secs(c.hour) <= ref.secs) {
    return;
  }
  // No reading of the clock has come yet today: the event was on that weekday a week before.
  s.date->day -= 7;
  s.date->earlier = false;
}

bool to_start_before(Single& s, const LocalDateTime& ref) {
  if (s.offset_minutes) return false;  // a zone named in the text: not read here
  if (s.exact) return *s.exact <= ref;
  if (!s.date) {
    if (s.pod >= 0 && !s.clock) {
      s.date = DatePart{DatePart::Fixed, ref.days, Grain::Day, 0, 0};
      return true;
    }
    if (!s.clock) return false;
    const ClockPart& c = *s.clock;
    const std::array<int, 2> hours =
        c.ambiguous ? std::array<int, 2>{c.hour % 12 + 12, c.hour % 12} : std::array<int, 2>{c.hour, c.hour};
    for (std::int64_t back = 0; back <= 1; ++back) {
      for (int h : hours) {
        auto t = add_seconds(LocalDateTime{ref.days - back, 0, 0}, std::int64_t{h} * 3600 + c.minute * 60 + c.second);
        // An hour said without morning or evening is a time gone by: the reading that is the reference itself
        // ("3点到现在" said at 15:00) is not it.
        if (t && (*t < ref || (*t == ref && !c.ambiguous))) {
          s.exact = *t;
          s.exact_grain = c.grain;
          s.clock.reset();
          s.pod = -1;
          return true;
        }
      }
    }
    return false;
  }
  // The earliest time of day said with the date, in seconds: the day must have reached it by the reference.
  std::optional<std::int64_t> earliest;
  if (s.clock) {
    const ClockPart& c = *s.clock;
    earliest = std::int64_t{c.ambiguous ? c.hour % 12 : c.hour} * 3600 + c.minute * 60 + c.second;
  }
  if (s.date->kind == DatePart::Fixed) {
    if (s.date->day > ref.days) return false;
    if (s.clock && s.date->day == ref.days) s.date->earlier = true;
    return s.date->day < ref.days || !(earliest && *earliest > ref.secs);
  }
  const bool weekday = s.date->kind == DatePart::NextWeekday;
  const bool timed = s.clock || s.pod >= 0;
  Value v;
  v.single.date = s.date;
  if (!to_last_occurrence(v, ref.days, !timed)) return false;
  DatePart d = *v.single.date;
  if (d.day == ref.days && earliest && *earliest > ref.secs) {
    if (!weekday) return false;
    auto before = add_days(d.day, -7);
    if (!before) return false;
    d.day = *before;
  }
  if (s.clock && d.day == ref.days) d.earlier = true;
  s.date = d;
  return true;
}

}  // namespace quorvane::temporal::extract::detail
