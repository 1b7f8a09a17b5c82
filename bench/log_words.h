// The word lists of the benchmark log generator: Shift-JIS bytes, each with
// its text in a comment. Only the generator reads them; their order and
// contents fix the bytes of the log for a seed, so an edit here changes every
// generated log.
#pragma once

#include <span>
#include <string_view>

namespace loggen {

// Kanji words of everyday messages.
extern const std::span<const std::string_view> kKanjiWords;

// Hiragana words and particles.
extern const std::span<const std::string_view> kHiragana;

// Katakana loan words.
extern const std::span<const std::string_view> kKatakana;

// Full-width punctuation and symbols.
extern const std::span<const std::string_view> kSymbols;

// Words in full-width Latin letters.
extern const std::span<const std::string_view> kFullWidthAlnum;

// ASCII words.
extern const std::span<const std::string_view> kAscii;

// Half-width katakana words.
extern const std::span<const std::string_view> kHalfKana;

// The handles of the members who write the messages.
extern const std::span<const std::string_view> kHandles;

// The prompts and notices of the service, in the order the cut file lists them.
extern const std::span<const std::string_view> kPrompts;

// The prompts of kPrompts that every session shows at a fixed place.
extern const std::string_view kIdPrompt;  // ID：
extern const std::string_view kPasswordPrompt;  // パスワード：
extern const std::string_view kLoggedInNotice;  // ログインしました。
extern const std::string_view kMainMenu;  // the main menu: 1. 掲示板  2. 会議室  3. メール  E. 終了
extern const std::string_view kReadNextPrompt;  // 次の発言を読みますか (Y/N)?
extern const std::string_view kThanksNotice;  // ご利用ありがとうございました。

// Notices that open a session, listed in the cut file after the prompts.
extern const std::span<const std::string_view> kCutOnly;

// The patterns of the split-control file; the first matches every message header.
extern const std::span<const std::string_view> kPatterns;

}  // namespace loggen
