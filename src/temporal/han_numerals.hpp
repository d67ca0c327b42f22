// The value of one Chinese numeral character, shared by the tokenizer and the nth-weekday computation.
#pragma once

namespace quorvane::temporal {

// 〇/零 0, 一 .. 九 1..9 (二, 两 and 兩 all 2), 十 10, 百 100, 千 1000, 万 10000; -1 for any other character.
constexpr int han_numeral(char32_t cp) {
  switch (cp) {
    case U'〇':
    case U'零':
      return 0;
    case U'一':
      return 1;
    case U'二':
    case U'两':
    case U'兩':
      return 2;
    case U'三':
      return 3;
    case U'四':
      return 4;
    case U'五':
      return 5;
    case U'六':
      return 6;
    case U'七':
      return 7;
    case U'八':
      return 8;
    case U'九':
      return 9;
    case U'十':
      return 10;
    case U'百':
      return 100;
    case U'千':
      return 1000;
    case U'万':
      return 10000;
    default:
      return -1;
  }
}

}  // namespace quorvane::temporal
