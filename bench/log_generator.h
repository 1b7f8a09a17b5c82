// A generator of large Shift-JIS communication logs of our own making, for
// the benchmarks: the whole-process run (kanvex_loggen writes the log to a
// file) and the micro-benchmarks (which make their lines in memory).
//
// The log is a sequence of sessions with a PC-communication service: menu
// prompts and notices (the lines a cut file lists), then messages, each a
// header line, a date line and body paragraphs of 40-76 bytes per line that
// mix kanji, hiragana, katakana, full-width letters and symbols, ASCII and
// half-width katakana; blank lines between messages and paragraphs; CR LF
// line ends; a form feed line after each session; a final 0x1A. About three
// quarters of the bytes belong to two-byte characters. The same seed gives
// the same bytes on every machine: the generator has its own random numbers.
//
// The cut file lists 100 lines, the prompts and notices of the log among
// them; the split-control file lists 50 patterns, one of which matches every
// message header.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace loggen {


inline constexpr std::string_view kKanjiWords[] = {
    "\x89\xef\x8b" "c",  // 会議
    "\x97\xb7\x8ds",  // 旅行
    "\x8cv\x89\xe6",  // 計画
    "\x8e\x9e\x8a\xd4",  // 時間
    "\x93" "d\x98" "b",  // 電話
    "\x98" "A\x97\x8d",  // 連絡
    "\x97\x5c\x92\xe8",  // 予定
    "\x8d\xa1\x93\xfa",  // 今日
    "\x96\xbe\x93\xfa",  // 明日
    "\x8d\xf0\x93\xfa",  // 昨日
    "\x90\xe6\x8fT",  // 先週
    "\x97\x88\x8c\x8e",  // 来月
    "\x97" "F\x92" "B",  // 友達
    "\x89\xef\x8e\xd0",  // 会社
    "\x8e" "d\x8e\x96",  // 仕事
    "\x8aw\x8dZ",  // 学校
    "\x90\xe6\x90\xb6",  // 先生
    "\x96\xe2\x91\xe8",  // 問題
    "\x8e\xbf\x96\xe2",  // 質問
    "\x89\xf1\x93\x9a",  // 回答
    "\x95\xd4\x8e\x96",  // 返事
    "\x88\xd3\x8c\xa9",  // 意見
    "\x8eQ\x89\xc1",  // 参加
    "\x95\xe5\x8fW",  // 募集
    "\x88\xc4\x93\xe0",  // 案内
    "\x8f\xee\x95\xf1",  // 情報
    "\x8c" "f\x8e\xa6\x94\xc2",  // 掲示板
    "\x92\xca\x90M",  // 通信
    "\x90\xda\x91\xb1",  // 接続
    "\x89\xf1\x90\xfc",  // 回線
    "\x97\xbf\x8b\xe0",  // 料金
    "\x91\xac\x93x",  // 速度
    "\x95\xb6\x8e\x9a",  // 文字
    "\x8a\xbf\x8e\x9a",  // 漢字
    "\x95\xcf\x8a\xb7",  // 変換
    "\x93\xfc\x97\xcd",  // 入力
    "\x8fo\x97\xcd",  // 出力
    "\x89\xe6\x96\xca",  // 画面
    "\x95\x5c\x8e\xa6",  // 表示
    "\x8b@\x94\x5c",  // 機能
    "\x90\xdd\x92\xe8",  // 設定
    "\x95\xfb\x96@",  // 方法
    "\x8f\xea\x8d\x87",  // 場合
    "\x8d\xc5\x8b\xdf",  // 最近
    "\x96{\x93\x96",  // 本当
    "\x91\xe5\x95\xcf",  // 大変
    "\x8a\xc8\x92P",  // 簡単
    "\x95\xd6\x97\x98",  // 便利
    "\x93V\x8b" "C",  // 天気
    "\x89J",  // 雨
    "\x90\xe1",  // 雪
    "\x8ft",  // 春
    "\x89\xc4",  // 夏
    "\x8fH",  // 秋
    "\x93~",  // 冬
    "\x93\x8c\x8b\x9e",  // 東京
    "\x91\xe5\x8d\xe3",  // 大阪
    "\x8b\x9e\x93s",  // 京都
    "\x96\xbc\x8c\xc3\x89\xae",  // 名古屋
    "\x89w",  // 駅
    "\x93" "d\x8e\xd4",  // 電車
    "\x8e\xd4",  // 車
    "\x8e\xca\x90^",  // 写真
    "\x89" "f\x89\xe6",  // 映画
    "\x89\xb9\x8ay",  // 音楽
    "\x96{",  // 本
    "\x90V\x8a\xa7",  // 新刊
    "\x94\xad\x94\x84",  // 発売
    "\x8dw\x93\xfc",  // 購入
    "\x92\x8d\x95\xb6",  // 注文
    "\x89\xbf\x8ai",  // 価格
    "\x91S\x95\x94",  // 全部
    "\x88\xea\x95\x94",  // 一部
    "\x8e\xa9\x95\xaa",  // 自分
    "\x8a" "F\x97l",  // 皆様
    "\x8bX",  // 宜
    "\x8e\xb8\x97\xe7",  // 失礼
    "\x8a\xb4\x91z",  // 感想
    "\x95\xf1\x8d\x90",  // 報告
    "\x8am\x94" "F",  // 確認
    "\x91\x97\x90M",  // 送信
    "\x8e\xf3\x90M",  // 受信
    "\x95\xdb\x91\xb6",  // 保存
    "\x8d\xed\x8f\x9c",  // 削除
    "\x8d\xec\x90\xac",  // 作成
    "\x95\xd2\x8fW",  // 編集
    "\x97\x98\x97p",  // 利用
    "\x8eg\x97p",  // 使用
    "\x90\xe0\x96\xbe",  // 説明
    "\x97\x9d\x97R",  // 理由
    "\x8c\x8b\x89\xca",  // 結果
    "\x93r\x92\x86",  // 途中
    "\x88\xc8\x8f\xe3",  // 以上
    "\x88\xc8\x89\xba",  // 以下
    "\x91O\x89\xf1",  // 前回
    "\x8e\x9f\x89\xf1",  // 次回
    "\x8d\xa1\x89\xf1",  // 今回
    "\x8d\xa1\x93x",  // 今度
    "\x8ev",  // 思
    "\x8dl",  // 考
    "\x8c\xbe",  // 言
    "\x8f\x91",  // 書
    "\x93\xc7",  // 読
    "\x8c\xa9",  // 見
    "\x95\xb7",  // 聞
    "\x8ds",  // 行
    "\x97\x88",  // 来
    "\x8b" "A",  // 帰
    "\x8fo",  // 出
    "\x93\xfc",  // 入
    "\x8eg",  // 使
    "\x8e\x9d",  // 持
    "\x91\xd2",  // 待
    "\x92m",  // 知
    "\x95\xaa",  // 分
    "\x98" "b",  // 話
    "\x89\xef",  // 会
    "\x89\xbd",  // 何
    "\x8e\x84",  // 私
    "\x96l",  // 僕
    "\x8a" "F",  // 皆
    "\x95\xfb",  // 方
    "\x8e\x96",  // 事
    "\x95\xa8",  // 物
    "\x8b" "C",  // 気
    "\x8e\xe8",  // 手
    "\x96\xda",  // 目
    "\x90l",  // 人
    "\x93\xfa",  // 日
    "\x8c\x8e",  // 月
    "\x94N",  // 年
    "\x8e\x9e",  // 時
    "\x95\xaa",  // 分
    "\x91O",  // 前
    "\x8c\xe3",  // 後
    "\x92\x86",  // 中
    "\x8f\xe3",  // 上
    "\x89\xba",  // 下
    "\x90V",  // 新
    "\x8c\xc3",  // 古
    "\x91\x81",  // 早
    "\x92x",  // 遅
    "\x8d\x82",  // 高
    "\x88\xc0",  // 安
    "\x92\xb7",  // 長
    "\x92Z",  // 短
    "\x91\xbd",  // 多
    "\x8f\xad",  // 少
    "\x94\xad\x8c\xbe",  // 発言
    "\x89\xef\x88\xf5",  // 会員
    "\x8c" "f\x8d\xda",  // 掲載
    "\x94\xd4\x91g",  // 番組
    "\x95\xfa\x91\x97",  // 放送
    "\x8bL\x8e\x96",  // 記事
    "\x8eG\x8e\x8f",  // 雑誌
    "\x90V\x95\xb7",  // 新聞
    "\x90}\x8f\x91\x8a\xd9",  // 図書館
    "\x95\xd7\x8b\xad",  // 勉強
    "\x8e\x8e\x8c\xb1",  // 試験
    "\x8d\x87\x8ai",  // 合格
    "\x8e\xef\x96\xa1",  // 趣味
    "\x97\xbf\x97\x9d",  // 料理
    "\x94\x83\x95\xa8",  // 買物
    "\x8eU\x95\xe0",  // 散歩
    "\x89\xb7\x90\xf2",  // 温泉
    "\x96k\x8a" "C\x93\xb9",  // 北海道
    "\x8b\xe3\x8f" "B",  // 九州
    "\x89\xab\x93\xea",  // 沖縄
    "\x8a" "C\x8aO",  // 海外
    "\x89p\x8c\xea",  // 英語
    "\x93\xfa\x96{\x8c\xea",  // 日本語
    "\x96|\x96\xf3",  // 翻訳
    "\x8e\xab\x8f\x91",  // 辞書
    "\x88\xf3\x8d\xfc",  // 印刷
    "\x93" "d\x8c\xb9",  // 電源
    "\x8c\xcc\x8f\xe1",  // 故障
    "\x8f" "C\x97\x9d",  // 修理
    "\x8c\xf0\x8a\xb7",  // 交換
    "\x8d\xc5\x90V\x94\xc5",  // 最新版
    "\x93o\x98^",  // 登録
    "\x89\xf0\x8f\x9c",  // 解除
    "\x8aJ\x8en",  // 開始
    "\x8fI\x97\xb9",  // 終了
    "\x95\xcf\x8dX",  // 変更
    "\x92\xc7\x89\xc1",  // 追加
    "\x95\x9c\x8a\x88",  // 復活
    "\x93\x9e\x92\x85",  // 到着
};

inline constexpr std::string_view kHiragana[] = {
    "\x82\xcc",  // の
    "\x82\xc9",  // に
    "\x82\xcd",  // は
    "\x82\xf0",  // を
    "\x82\xaa",  // が
    "\x82\xc5",  // で
    "\x82\xc6",  // と
    "\x82\xe0",  // も
    "\x82\xe2",  // や
    "\x82\xd6",  // へ
    "\x82\xa9\x82\xe7",  // から
    "\x82\xdc\x82\xc5",  // まで
    "\x82\xe6\x82\xe8",  // より
    "\x82\xc5\x82\xb7",  // です
    "\x82\xdc\x82\xb7",  // ます
    "\x82\xc5\x82\xb5\x82\xbd",  // でした
    "\x82\xdc\x82\xb5\x82\xbd",  // ました
    "\x82\xdc\x82\xb9\x82\xf1",  // ません
    "\x82\xdc\x82\xb5\x82\xe5\x82\xa4",  // ましょう
    "\x82\xad\x82\xbe\x82\xb3\x82\xa2",  // ください
    "\x82\xb5\x82\xc4\x82\xa2\x82\xe9",  // している
    "\x82\xb5\x82\xc4\x82\xa2\x82\xdc\x82\xb7",  // しています
    "\x82\xc5\x82\xb7\x82\xcb",  // ですね
    "\x82\xc5\x82\xb7\x82\xe6",  // ですよ
    "\x82\xc5\x82\xb7\x82\xaa",  // ですが
    "\x82\xaf\x82\xc7",  // けど
    "\x82\xcc\x82\xc5",  // ので
    "\x82\xcc\x82\xc5\x82\xb7",  // のです
    "\x82\xc6\x82\xa2\x82\xa4",  // という
    "\x82\xb1\x82\xc6",  // こと
    "\x82\xe0\x82\xcc",  // もの
    "\x82\xc6\x82\xb1\x82\xeb",  // ところ
    "\x82\xbd\x82\xdf",  // ため
    "\x82\xe6\x82\xa4",  // よう
    "\x82\xe7\x82\xb5\x82\xa2",  // らしい
    "\x82\xdd\x82\xbd\x82\xa2",  // みたい
    "\x82\xa9\x82\xc8",  // かな
    "\x82\xcb",  // ね
    "\x82\xe6",  // よ
    "\x82\xbb\x82\xa4",  // そう
    "\x82\xc8\x82\xc7",  // など
    "\x82\xc8\x82\xf1\x82\xc4",  // なんて
    "\x82\xbf\x82\xe5\x82\xc1\x82\xc6",  // ちょっと
    "\x82\xc6\x82\xc4\x82\xe0",  // とても
    "\x82\xe2\x82\xcd\x82\xe8",  // やはり
    "\x82\xe0\x82\xa4",  // もう
    "\x82\xdc\x82\xbe",  // まだ
    "\x82\xb7\x82\xae",  // すぐ
    "\x82\xdc\x82\xbd",  // また
    "\x82\xc5\x82\xcd",  // では
    "\x82\xbb\x82\xea\x82\xc5\x82\xcd",  // それでは
    "\x82\xc6\x82\xb1\x82\xeb\x82\xc5",  // ところで
    "\x82\xb3\x82\xc4",  // さて
    "\x82\xa0\x82\xe8\x82\xaa\x82\xc6\x82\xa4\x82\xb2\x82\xb4\x82\xa2\x82\xdc\x82\xb7",  // ありがとうございます
    "\x82\xe6\x82\xeb\x82\xb5\x82\xad\x82\xa8\x8a\xe8\x82\xa2\x82\xb5\x82\xdc\x82\xb7",  // よろしくお願いします
    "\x82\xa8\x82\xcd\x82\xe6\x82\xa4\x82\xb2\x82\xb4\x82\xa2\x82\xdc\x82\xb7",  // おはようございます
    "\x82\xb1\x82\xf1\x82\xce\x82\xf1\x82\xcd",  // こんばんは
    "\x82\xb7\x82\xdd\x82\xdc\x82\xb9\x82\xf1",  // すみません
    "\x82\xa2\x82\xc2\x82\xe0",  // いつも
    "\x82\xc8\x82\xa9\x82\xc8\x82\xa9",  // なかなか
    "\x82\xbe\x82\xaf",  // だけ
    "\x82\xb5\x82\xa9",  // しか
    "\x82\xce\x82\xa9\x82\xe8",  // ばかり
    "\x82\xc9\x82\xc2\x82\xa2\x82\xc4",  // について
    "\x82\xc9\x82\xe6\x82\xc1\x82\xc4",  // によって
    "\x82\xc6\x82\xb5\x82\xc4",  // として
    "\x82\xe7\x82\xea\x82\xe9",  // られる
    "\x82\xb3\x82\xb9\x82\xe9",  // させる
    "\x82\xc8\x82\xa2",  // ない
    "\x82\xc8\x82\xa9\x82\xc1\x82\xbd",  // なかった
    "\x82\xbd\x82\xa2",  // たい
    "\x82\xbd\x82\xa2\x82\xc6",  // たいと
    "\x8ev\x82\xa2\x82\xdc\x82\xb7",  // 思います
    "\x82\xa2\x82\xdc\x82\xb5\x82\xbd",  // いました
    "\x82\xa0\x82\xe8\x82\xdc\x82\xb7",  // あります
    "\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1",  // ありません
    "\x82\xc5\x82\xb5\x82\xe5\x82\xa4",  // でしょう
    "\x82\xbe\x82\xeb\x82\xa4",  // だろう
    "\x82\xa9\x82\xe0\x82\xb5\x82\xea\x82\xdc\x82\xb9\x82\xf1",  // かもしれません
    "\x82\xb6\x82\xe1\x82\xc8\x82\xa2",  // じゃない
    "\x82\xf1\x82\xc5\x82\xb7",  // んです
    "\x82\xf1\x82\xc5\x82\xb7\x82\xaa",  // んですが
    "\x82\xed\x82\xaf",  // わけ
    "\x82\xcd\x82\xb8",  // はず
    "\x82\xc2\x82\xe0\x82\xe8",  // つもり
    "\x82\xa2\x82\xe9",  // いる
    "\x82\xa0\x82\xe9",  // ある
    "\x82\xb7\x82\xe9",  // する
    "\x82\xb5\x82\xbd",  // した
    "\x82\xb5\x82\xc4",  // して
    "\x82\xc8\x82\xe9",  // なる
    "\x82\xc8\x82\xc1\x82\xc4",  // なって
    "\x82\xc5\x82\xab\x82\xe9",  // できる
    "\x82\xc5\x82\xab\x82\xc8\x82\xa2",  // できない
    "\x82\xed\x82\xa9\x82\xe9",  // わかる
    "\x82\xed\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1",  // わかりません
    "\x82\xad\x82\xea\x82\xe9",  // くれる
    "\x82\xe0\x82\xe7\x82\xa4",  // もらう
    "\x82\xa0\x82\xb0\x82\xe9",  // あげる
    "\x82\xa8\x82\xad",  // おく
    "\x82\xb5\x82\xdc\x82\xa4",  // しまう
    "\x82\xdd\x82\xe9",  // みる
    "\x82\xa2\x82\xad",  // いく
    "\x82\xad\x82\xe9",  // くる
    "\x82\xc6\x82\xa9",  // とか
    "\x82\xc1\x82\xc4",  // って
    "\x82\xbe\x82\xc6",  // だと
    "\x82\xc8\x82\xe7",  // なら
    "\x82\xea\x82\xce",  // れば
    "\x82\xbd\x82\xe7",  // たら
    "\x82\xc4\x82\xe0",  // ても
    "\x82\xc5\x82\xe0",  // でも
    "\x82\xb5\x82\xa9\x82\xb5",  // しかし
    "\x82\xbe\x82\xa9\x82\xe7",  // だから
    "\x82\xbb\x82\xb5\x82\xc4",  // そして
    "\x82\xbb\x82\xea\x82\xa9\x82\xe7",  // それから
    "\x82\xaf\x82\xea\x82\xc7\x82\xe0",  // けれども
};

inline constexpr std::string_view kKatakana[] = {
    "\x83p\x83\x5c\x83R\x83\x93",  // パソコン
    "\x83\x82\x83" "f\x83\x80",  // モデム
    "\x83\x5c\x83t\x83g",  // ソフト
    "\x83t\x83@\x83" "C\x83\x8b",  // ファイル
    "\x83" "f\x81[\x83^",  // データ
    "\x83\x81\x81[\x83\x8b",  // メール
    "\x83{\x81[\x83h",  // ボード
    "\x83t\x83H\x81[\x83\x89\x83\x80",  // フォーラム
    "\x83l\x83" "b\x83g",  // ネット
    "\x83\x8d\x83O",  // ログ
    "\x83R\x83}\x83\x93\x83h",  // コマンド
    "\x83\x81\x83j\x83\x85\x81[",  // メニュー
    "\x83v\x83\x8a\x83\x93\x83^",  // プリンタ
    "\x83" "f\x83" "B\x83X\x83N",  // ディスク
    "\x83Q\x81[\x83\x80",  // ゲーム
    "\x83j\x83\x85\x81[\x83X",  // ニュース
    "\x83" "e\x83\x8c\x83r",  // テレビ
    "\x83\x89\x83W\x83I",  // ラジオ
    "\x83R\x83\x93\x83T\x81[\x83g",  // コンサート
    "\x83p\x81[\x83" "e\x83" "B\x81[",  // パーティー
    "\x83z\x83" "e\x83\x8b",  // ホテル
    "\x83" "c\x83" "A\x81[",  // ツアー
    "\x83`\x83P\x83" "b\x83g",  // チケット
    "\x83\x8c\x83|\x81[\x83g",  // レポート
    "\x83\x81\x83\x82",  // メモ
    "\x83U\x83" "E\x83\x8b\x83X",  // ザウルス
    "\x83" "A\x83N\x83Z\x83X",  // アクセス
    "\x83_\x83" "E\x83\x93\x83\x8d\x81[\x83h",  // ダウンロード
    "\x83" "A\x83" "b\x83v\x83\x8d\x81[\x83h",  // アップロード
    "\x83V\x83X\x83I\x83y",  // シスオペ
    "\x83n\x83\x93\x83h\x83\x8b",  // ハンドル
    "\x83\x8c\x83X",  // レス
    "\x83R\x83\x81\x83\x93\x83g",  // コメント
    "\x83T\x81[\x83r\x83X",  // サービス
    "\x83L\x81[\x83{\x81[\x83h",  // キーボード
    "\x83}\x83" "E\x83X",  // マウス
    "\x83\x8f\x81[\x83v\x83\x8d",  // ワープロ
    "\x83G\x83" "f\x83" "B\x83^",  // エディタ
    "\x83t\x83\x8d\x83" "b\x83s\x81[",  // フロッピー
    "\x83n\x81[\x83h\x83" "f\x83" "B\x83X\x83N",  // ハードディスク
    "\x83o\x81[\x83W\x83\x87\x83\x93",  // バージョン
    "\x83" "A\x83" "b\x83v",  // アップ
    "\x83" "e\x83X\x83g",  // テスト
    "\x83v\x83\x8d\x83O\x83\x89\x83\x80",  // プログラム
    "\x83" "c\x81[\x83\x8b",  // ツール
    "\x83\x86\x81[\x83U\x81[",  // ユーザー
    "\x83p\x83X\x83\x8f\x81[\x83h",  // パスワード
    "\x83z\x83X\x83g",  // ホスト
    "\x83^\x81[\x83~\x83i\x83\x8b",  // ターミナル
    "\x83\x94\x83@\x83" "C\x83I\x83\x8a\x83\x93",  // ヴァイオリン
    "\x83s\x83" "A\x83m",  // ピアノ
    "\x83M\x83^\x81[",  // ギター
    "\x83J\x83\x81\x83\x89",  // カメラ
    "\x83r\x83" "f\x83I",  // ビデオ
    "\x83R\x81[\x83q\x81[",  // コーヒー
    "\x83P\x81[\x83L",  // ケーキ
    "\x83\x89\x81[\x83\x81\x83\x93",  // ラーメン
    "\x83J\x83\x8c\x81[",  // カレー
    "\x83X\x83L\x81[",  // スキー
    "\x83" "e\x83j\x83X",  // テニス
    "\x83T\x83" "b\x83J\x81[",  // サッカー
    "\x83h\x83\x89\x83" "C\x83u",  // ドライブ
    "\x83V\x83\x87\x83" "b\x83s\x83\x93\x83O",  // ショッピング
    "\x83" "f\x83p\x81[\x83g",  // デパート
    "\x83o\x83X",  // バス
    "\x83^\x83N\x83V\x81[",  // タクシー
    "\x83W\x83\x85\x81[\x83X",  // ジュース
};

inline constexpr std::string_view kSymbols[] = {
    "\x81" "A",  // 、
    "\x81" "B",  // 。
    "\x81" "A",  // 、
    "\x81" "B",  // 。
    "\x81" "A",  // 、
    "\x81" "B",  // 。
    "\x81u",  // 「
    "\x81v",  // 」
    "\x81i",  // （
    "\x81j",  // ）
    "\x81" "E",  // ・
    "\x81I",  // ！
    "\x81H",  // ？
    "\x81" "c",  // …
    "\x81[",  // ー
    "\x81`",  // ～
    "\x81\xa6",  // ※
    "\x81\xa8",  // →
    "\x81\x9a",  // ★
    "\x81\x99",  // ☆
    "\x81\xa1",  // ■
    "\x81\xa0",  // □
    "\x81\x9f",  // ◆
    "\x81w",  // 『
    "\x81x",  // 』
    "\x81y",  // 【
    "\x81z",  // 】
    "\x81" "F",  // ：
    "\x81\x81",  // ＝
};

inline constexpr std::string_view kFullWidthAlnum[] = {
    "\x82o\x82" "b",  // ＰＣ
    "\x82n\x82r",  // ＯＳ
    "\x82" "b\x82" "c",  // ＣＤ
    "\x82l\x82r\x81|\x82" "c\x82n\x82r",  // ＭＳ－ＤＯＳ
    "\x82m\x82" "d\x82" "b",  // ＮＥＣ
    "\x82" "e\x82`\x82w",  // ＦＡＸ
    "\x82" "a\x82" "a\x82r",  // ＢＢＳ
    "\x82h\x82" "c",  // ＩＤ
    "\x82n\x82j",  // ＯＫ
    "\x82`\x82" "a\x82" "b",  // ＡＢＣ
    "\x82" "e\x82l",  // ＦＭ
    "\x82s\x82u",  // ＴＶ
    "\x82" "b\x82o\x82t",  // ＣＰＵ
    "\x82q\x82`\x82l",  // ＲＡＭ
    "\x82u\x82\x85\x82\x92\x81" "D",  // Ｖｅｒ．
    "\x82\x82\x82\x90\x82\x93",  // ｂｐｓ
};

inline constexpr std::string_view kAscii[] = {
    "PC-9801",  // PC-9801
    "MS-DOS",  // MS-DOS
    "9600bps",  // 9600bps
    "2400bps",  // 2400bps
    "14400bps",  // 14400bps
    "OK",  // OK
    "FAX",  // FAX
    "Windows",  // Windows
    "BASIC",  // BASIC
    "Ver.2.1",  // Ver.2.1
    "LHA",  // LHA
    "ZIP",  // ZIP
    "(^_^)",  // (^_^)
    "(^^;",  // (^^;
    "(^o^)",  // (^o^)
    "!!",  // !!
    "...",  // ...
    "FM-TOWNS",  // FM-TOWNS
    "X68000",  // X68000
    "CD-ROM",  // CD-ROM
    "RAM",  // RAM
    "640KB",  // 640KB
    "1.2MB",  // 1.2MB
    "A4",  // A4
    "No.",  // No.
    "CR+LF",  // CR+LF
    "LOG",  // LOG
    "Zaurus",  // Zaurus
    "PI-3000",  // PI-3000
    "MI-10",  // MI-10
    "NIFTY",  // NIFTY
    "BBS",  // BBS
    "Email:",  // Email:
    "http",  // http
    "v1.02",  // v1.02
    "OS/2",  // OS/2
    "ESC",  // ESC
    "ON",  // ON
    "OFF",  // OFF
    "etc.",  // etc.
};

inline constexpr std::string_view kHalfKana[] = {
    "\xca\xdf\xbf\xba\xdd",  // ﾊﾟｿｺﾝ
    "\xbf\xcc\xc4",  // ｿﾌﾄ
    "\xce\xde\xb0\xc4\xde",  // ﾎﾞｰﾄﾞ
    "\xcc\xa7\xb2\xd9",  // ﾌｧｲﾙ
    "\xd2\xb0\xd9",  // ﾒｰﾙ
    "\xc3\xde\xb0\xc0",  // ﾃﾞｰﾀ
    "\xba\xcf\xdd\xc4\xde",  // ｺﾏﾝﾄﾞ
    "\xdb\xb8\xde",  // ﾛｸﾞ
    "\xb1\xb8\xbe\xbd",  // ｱｸｾｽ
    "\xda\xbd",  // ﾚｽ
    "\xbc\xbd\xb5\xcd\xdf",  // ｼｽｵﾍﾟ
    "\xca\xdd\xc4\xde\xd9",  // ﾊﾝﾄﾞﾙ
};

inline constexpr std::string_view kHandles[] = {
    "\x8eR\x93" "c \x91\xbe\x98Y",  // 山田 太郎
    "\x97\xe9\x96\xd8 \x89\xd4\x8eq",  // 鈴木 花子
    "\x8d\xb2\x93\xa1 \x88\xea\x98Y",  // 佐藤 一郎
    "\x93" "c\x92\x86 \x94\xfc\x8bI",  // 田中 美紀
    "\x8d\x82\x8b\xb4 \x90\xbd",  // 高橋 誠
    "\x88\xc9\x93\xa1 \x82\xb3\x82\xad\x82\xe7",  // 伊藤 さくら
    "\x93n\x95\xd3 \x8c\x92",  // 渡辺 健
    "\x92\x86\x91\xba \x97R\x94\xfc",  // 中村 由美
    "\x8f\xac\x97\xd1 \x96\xbe",  // 小林 明
    "\x89\xc1\x93\xa1 \x92\xbc\x8e\xf7",  // 加藤 直樹
    "\xb8\xcf\xbb\xdd",  // ｸﾏｻﾝ
    "\xc0\xdb\xb0",  // ﾀﾛｰ
    "\xc6\xac\xdd\xba",  // ﾆｬﾝｺ
    "\xd3\xd3",  // ﾓﾓ
    "ZAURUS-FAN",  // ZAURUS-FAN
    "KEN",  // KEN
    "\x82\xcd\x82\xc8\x82\xb1",  // はなこ
    "\x82\xdc\x82\xb3",  // まさ
};

inline constexpr std::string_view kPrompts[] = {
    "\x83R\x83}\x83\x93\x83h\x81i\x94\xd4\x8d\x86\x81" "C\x82q\x81" "C\x82m\x81" "C\x82" "d\x81j\x81" "F",  // コマンド（番号，Ｒ，Ｎ，Ｅ）：
    "\x8e\x9f\x82\xcc\x94\xad\x8c\xbe\x82\xf0\x93\xc7\x82\xdd\x82\xdc\x82\xb7\x82\xa9 (Y/N)? ",  // 次の発言を読みますか (Y/N)? 
    "\x96\xa2\x93\xc7\x94\xad\x8c\xbe\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81" "B",  // 未読発言はありません。
    "\x82" "e\x82r\x82g\x82h\x82" "e\x82s\x81@\x83\x81\x83j\x83\x85\x81[",  // ＦＳＨＩＦＴ　メニュー
    "1. \x8c" "f\x8e\xa6\x94\xc2  2. \x89\xef\x8b" "c\x8e\xba  3. \x83\x81\x81[\x83\x8b  E. \x8fI\x97\xb9",  // 1. 掲示板  2. 会議室  3. メール  E. 終了
    "\x94\xd4\x8d\x86\x82\xf0\x93\xfc\x97\xcd\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81" "F",  // 番号を入力してください：
    "\x83\x81\x81[\x83\x8b\x82\xcd\x93\xcd\x82\xa2\x82\xc4\x82\xa2\x82\xdc\x82\xb9\x82\xf1\x81" "B",  // メールは届いていません。
    "\x82\xb2\x97\x98\x97p\x82\xa0\x82\xe8\x82\xaa\x82\xc6\x82\xa4\x82\xb2\x82\xb4\x82\xa2\x82\xdc\x82\xb5\x82\xbd\x81" "B",  // ご利用ありがとうございました。
    "==== \x89\xef\x8b" "c\x8e\xba\x88\xea\x97\x97 ====",  // ==== 会議室一覧 ====
    "\x89\xbd\x82\xa9\x83L\x81[\x82\xf0\x89\x9f\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2",  // 何かキーを押してください
    "\x90\xda\x91\xb1\x8e\x9e\x8a\xd4 0:12:34 \x82\xc5\x82\xb7\x81" "B",  // 接続時間 0:12:34 です。
    "\x83\x8d\x83O\x83" "C\x83\x93\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81" "B",  // ログインしました。
    "\x83p\x83X\x83\x8f\x81[\x83h\x81" "F",  // パスワード：
    "ID\x81" "F",  // ID：
    "[Enter]\x82\xc5\x91\xb1\x8ds\x82\xb5\x82\xdc\x82\xb7",  // [Enter]で続行します
};

inline constexpr std::string_view kCutOnly[] = {
    "\x96{\x93\xfa\x82\xcc\x82\xa8\x92m\x82\xe7\x82\xb9",  // 本日のお知らせ
    "\x90V\x92\x85\x83\x81\x81[\x83\x8b\x82\xaa 1 \x92\xca\x82\xa0\x82\xe8\x82\xdc\x82\xb7\x81" "B",  // 新着メールが 1 通あります。
    "\x90V\x92\x85\x83\x81\x81[\x83\x8b\x82\xaa 2 \x92\xca\x82\xa0\x82\xe8\x82\xdc\x82\xb7\x81" "B",  // 新着メールが 2 通あります。
    "\x83V\x83X\x83" "e\x83\x80\x83\x81\x83\x93\x83" "e\x83i\x83\x93\x83X\x82\xcc\x82\xa8\x92m\x82\xe7\x82\xb9",  // システムメンテナンスのお知らせ
    "\x89\xf1\x90\xfc\x82\xaa\x8d\xac\x82\xdd\x8d\x87\x82\xc1\x82\xc4\x82\xa2\x82\xdc\x82\xb7\x81" "B",  // 回線が混み合っています。
    "\x82\xb5\x82\xce\x82\xe7\x82\xad\x82\xa8\x91\xd2\x82\xbf\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81" "B",  // しばらくお待ちください。
    "\x82m\x82n\x82v\x81@\x82k\x82n\x82`\x82" "c\x82h\x82m\x82" "f",  // ＮＯＷ　ＬＯＡＤＩＮＧ
    "======================================",  // ======================================
    "--------------------------------------",  // --------------------------------------
    "*** \x8dL\x8d\x90 ***",  // *** 広告 ***
    "\x82o\x82q\x81" "F\x90V\x83T\x81[\x83r\x83X\x8aJ\x8en\x81I",  // ＰＲ：新サービス開始！
    "\x83" "A\x83\x93\x83P\x81[\x83g\x82\xc9\x82\xb2\x8b\xa6\x97\xcd\x82\xad\x82\xbe\x82\xb3\x82\xa2",  // アンケートにご協力ください
    "\x83w\x83\x8b\x83v\x81" "F\x82g",  // ヘルプ：Ｈ
    "\x8fI\x97\xb9\x81" "F\x82" "d",  // 終了：Ｅ
    "\x8e\x9f\x83y\x81[\x83W\x81" "F\x82m",  // 次ページ：Ｎ
    "\x91O\x83y\x81[\x83W\x81" "F\x82o",  // 前ページ：Ｐ
    "\x88\xea\x97\x97\x82\xc9\x96\xdf\x82\xe9\x81" "F\x82q",  // 一覧に戻る：Ｒ
    "Press any key.",  // Press any key.
    "Connect 9600",  // Connect 9600
    "NO CARRIER",  // NO CARRIER
    "ATDT",  // ATDT
    "OK",  // OK
    "RING",  // RING
    "BUSY",  // BUSY
    "\x89\xef\x8b" "c\x8e\xba\x82\xf0\x91I\x82\xf1\x82\xc5\x82\xad\x82\xbe\x82\xb3\x82\xa2",  // 会議室を選んでください
    "\x8c" "f\x8e\xa6\x94\xc2\x82\xf0\x91I\x82\xf1\x82\xc5\x82\xad\x82\xbe\x82\xb3\x82\xa2",  // 掲示板を選んでください
    "\x8c\x9f\x8d\xf5\x8c\xea\x82\xf0\x93\xfc\x97\xcd\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2",  // 検索語を入力してください
    "\x8aY\x93\x96\x82\xb7\x82\xe9\x94\xad\x8c\xbe\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81" "B",  // 該当する発言はありません。
    "\x94\xad\x8c\xbe\x82\xf0\x8f\x91\x82\xab\x8d\x9e\x82\xdd\x82\xdc\x82\xb7\x82\xa9 (Y/N)? ",  // 発言を書き込みますか (Y/N)? 
    "\x91\xe8\x96\xbc\x82\xf0\x93\xfc\x97\xcd\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81" "F",  // 題名を入力してください：
    "\x96{\x95\xb6\x82\xf0\x93\xfc\x97\xcd\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81i\x8fI\x97\xb9\x82\xcd\x81" "D\x82\xcc\x82\xdd\x82\xcc\x8ds\x81j",  // 本文を入力してください（終了は．のみの行）
    "\x8f\x91\x82\xab\x8d\x9e\x82\xdd\x82\xdc\x82\xb5\x82\xbd\x81" "B",  // 書き込みました。
    "\x8e\xe6\x82\xe8\x8f\xc1\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81" "B",  // 取り消しました。
    "\x83^\x83" "C\x83\x80\x83" "A\x83" "E\x83g\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81" "B",  // タイムアウトしました。
    "\x97\xbf\x8b\xe0\x82\xcc\x82\xb2\x88\xc4\x93\xe0",  // 料金のご案内
    "\x8c\x8e\x8az\x8a\xee\x96{\x97\xbf\x8b\xe0 \x82W\x82O\x82O\x89~",  // 月額基本料金 ８００円
    "\x97\x98\x97p\x8e\x9e\x8a\xd4 \x82P\x82O\x95\xaa \x82Q\x82O\x89~",  // 利用時間 １０分 ２０円
    "\x82\xa8\x96\xe2\x82\xa2\x8d\x87\x82\xed\x82\xb9\x82\xcd\x83T\x83|\x81[\x83g\x82\xdc\x82\xc5",  // お問い合わせはサポートまで
    "\x83T\x83|\x81[\x83g\x91\x8b\x8c\xfb",  // サポート窓口
    "\x83\x81\x81[\x83\x8b\x83" "A\x83h\x83\x8c\x83X\x82\xcc\x95\xcf\x8dX",  // メールアドレスの変更
    "\x83p\x83X\x83\x8f\x81[\x83h\x82\xcc\x95\xcf\x8dX",  // パスワードの変更
    "\x89\xef\x88\xf5\x8f\xee\x95\xf1\x82\xcc\x8am\x94" "F",  // 会員情報の確認
    "\x83n\x83\x93\x83h\x83\x8b\x96\xbc\x82\xcc\x95\xcf\x8dX",  // ハンドル名の変更
    "\x83v\x83\x8d\x83t\x83" "B\x81[\x83\x8b\x82\xcc\x93o\x98^",  // プロフィールの登録
    "\x83\x8d\x83O\x82\xcc\x95\xdb\x91\xb6",  // ログの保存
    "\x83\x8d\x83O\x82\xcc\x8d\xed\x8f\x9c",  // ログの削除
    "\x83_\x83" "E\x83\x93\x83\x8d\x81[\x83h\x82\xf0\x8aJ\x8en\x82\xb5\x82\xdc\x82\xb7",  // ダウンロードを開始します
    "\x83" "A\x83" "b\x83v\x83\x8d\x81[\x83h\x82\xf0\x8aJ\x8en\x82\xb5\x82\xdc\x82\xb7",  // アップロードを開始します
    "\x93]\x91\x97\x82\xaa\x8fI\x97\xb9\x82\xb5\x82\xdc\x82\xb5\x82\xbd",  // 転送が終了しました
    "\x93]\x91\x97\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd",  // 転送に失敗しました
    "\x83v\x83\x8d\x83g\x83R\x83\x8b\x82\xf0\x91I\x82\xf1\x82\xc5\x82\xad\x82\xbe\x82\xb3\x82\xa2",  // プロトコルを選んでください
    "1. XMODEM  2. YMODEM  3. ZMODEM",  // 1. XMODEM  2. YMODEM  3. ZMODEM
    "\x83t\x83@\x83" "C\x83\x8b\x96\xbc\x82\xf0\x93\xfc\x97\xcd\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81" "F",  // ファイル名を入力してください：
    "\x83t\x83@\x83" "C\x83\x8b\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81" "B",  // ファイルがありません。
    "\x83" "f\x83" "B\x83X\x83N\x82\xaa\x82\xa2\x82\xc1\x82\xcf\x82\xa2\x82\xc5\x82\xb7\x81" "B",  // ディスクがいっぱいです。
    "\x82s\x82n\x82o\x81@\x82l\x82" "d\x82m\x82t",  // ＴＯＰ　ＭＥＮＵ
    "\x82l\x82`\x82h\x82k\x81@\x82l\x82" "d\x82m\x82t",  // ＭＡＩＬ　ＭＥＮＵ
    "\x82" "e\x82n\x82q\x82t\x82l\x81@\x82l\x82" "d\x82m\x82t",  // ＦＯＲＵＭ　ＭＥＮＵ
    "\x82" "b\x82g\x82`\x82s\x81@\x82l\x82" "d\x82m\x82t",  // ＣＨＡＴ　ＭＥＮＵ
    "\x83`\x83\x83\x83" "b\x83g\x82\xc9\x93\xfc\x82\xe8\x82\xdc\x82\xb7",  // チャットに入ります
    "\x83`\x83\x83\x83" "b\x83g\x82\xf0\x8fI\x82\xed\x82\xe8\x82\xdc\x82\xb7",  // チャットを終わります
    "\x82\xbd\x82\xbe\x82\xa2\x82\xdc\x82\xcc\x8eQ\x89\xc1\x8e\xd2",  // ただいまの参加者
    "\x93\xfc\x8e\xba\x82\xb5\x82\xdc\x82\xb5\x82\xbd",  // 入室しました
    "\x91\xde\x8e\xba\x82\xb5\x82\xdc\x82\xb5\x82\xbd",  // 退室しました
    "\x96{\x93\xfa\x82\xcd\x90\xb0\x93V\x82\xc8\x82\xe8",  // 本日は晴天なり
    "(C) 1994 Kanvex Net",  // (C) 1994 Kanvex Net
    "\x97\x98\x97p\x8bK\x96\xf1",  // 利用規約
    "\x8c\xc2\x90l\x8f\xee\x95\xf1\x82\xcc\x8e\xe6\x82\xe8\x88\xb5\x82\xa2",  // 個人情報の取り扱い
    "\x8b\xd6\x8e~\x8e\x96\x8d\x80",  // 禁止事項
    "\x92\x8d\x88\xd3\x8e\x96\x8d\x80",  // 注意事項
    "\x82\xa8\x92m\x82\xe7\x82\xb9\x88\xea\x97\x97",  // お知らせ一覧
    "\x89\xdf\x8b\x8e\x82\xcc\x82\xa8\x92m\x82\xe7\x82\xb9",  // 過去のお知らせ
    "\x83" "C\x83x\x83\x93\x83g\x8f\xee\x95\xf1",  // イベント情報
    "\x83I\x83t\x89\xef\x82\xcc\x82\xa8\x92m\x82\xe7\x82\xb9",  // オフ会のお知らせ
    "\x90V\x92\x85\x83\x5c\x83t\x83g\x88\xea\x97\x97",  // 新着ソフト一覧
    "\x90l\x8b" "C\x83\x5c\x83t\x83g\x88\xea\x97\x97",  // 人気ソフト一覧
    "\x83\x89\x83\x93\x83L\x83\x93\x83O",  // ランキング
    "\x8d\xa1\x8c\x8e\x82\xcc\x93\xc1\x8fW",  // 今月の特集
    "\x93\xc7\x8e\xd2\x82\xcc\x90\xba",  // 読者の声
    "\x95\xd2\x8fW\x8c\xe3\x8bL",  // 編集後記
    "\x83v\x83\x8c\x83[\x83\x93\x83g\x82\xcc\x82\xa8\x92m\x82\xe7\x82\xb9",  // プレゼントのお知らせ
    "\x93\x96\x91I\x8e\xd2\x94\xad\x95\x5c",  // 当選者発表
    "\x82\xb2\x88\xd3\x8c\xa9\x94\xa0",  // ご意見箱
    "\x82\xe6\x82\xad\x82\xa0\x82\xe9\x8e\xbf\x96\xe2",  // よくある質問
    "\x8f\x89\x82\xdf\x82\xc4\x82\xcc\x95\xfb\x82\xd6",  // 初めての方へ
};

inline constexpr std::string_view kPatterns[] = {
    "#%%%%%/%%%%%",  // #%%%%%/%%%%%
    "#%%%%/%%%%",  // #%%%%/%%%%
    "%%%%%/%%%%% ",  // %%%%%/%%%%% 
    "From: ",  // From: 
    "Subject: ",  // Subject: 
    "\x94\xad\x8c\xbe\x8e\xd2\x81" "F",  // 発言者：
    "\x91\xe8\x96\xbc\x81" "F",  // 題名：
    "\x81\xa1",  // ■
    "\x81\x9a",  // ★
    "No.%%%%",  // No.%%%%
    "[%%%%]",  // [%%%%]
    "%%/%%/%% %%:%%",  // %%/%%/%% %%:%%
    "=====",  // =====
    "-----",  // -----
    "*** ",  // *** 
    "@@@%%%%%",  // @@@%%%%%
    "Date: ",  // Date: 
    "To: ",  // To: 
    "Re: ",  // Re: 
    "RE:",  // RE:
    ">>",  // >>
    "\x81y",  // 【
    "\x81w\x82\xa8\x92m\x82\xe7\x82\xb9\x81x",  // 『お知らせ』
    "\x81\x83\x81\x83",  // ＜＜
    "\x81\x9f",  // ◆
    "\x91\xe6%\x89\xf1",  // 第%回
    "\x91\xe6%%\x89\xf1",  // 第%%回
    "Message-ID:",  // Message-ID:
    "%%%%\x94N",  // %%%%年
    "%%\x8c\x8e%%\x93\xfa",  // %%月%%日
    "<<<",  // <<<
    ">>> ",  // >>> 
    "### ",  // ### 
    "+++",  // +++
    "\x81\x94%",  // ＃%
    "\x82m\x82n\x81" "D",  // ＮＯ．
    "\x81\x9c",  // ●
    "\x81\x9b",  // ○
    "\x81\xa3",  // ▲
    "\x81\xa5",  // ▼
    "\x81\x9d",  // ◎
    "TITLE:",  // TITLE:
    "NAME:",  // NAME:
    "@@@@@@@@:",  // @@@@@@@@:
    "?%%%%/",  // ?%%%%/
    "(%%%%)",  // (%%%%)
    "\x81\x99",  // ☆
    "// ",  // // 
    "<%%%%>",  // <%%%%>
    "Comment:",  // Comment:
};


// splitmix64: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A number in [0, n).
  unsigned below(unsigned n) {
    return static_cast<unsigned>(((next() >> 32) * n) >> 32);
  }
  // A number in [low, high].
  unsigned between(unsigned low, unsigned high) { return low + below(high - low + 1); }
  bool percent(unsigned p) { return below(100) < p; }
  template <std::size_t N>
  std::string_view pick(const std::string_view (&words)[N]) {
    return words[below(N)];
  }

 private:
  std::uint64_t state_;
};

inline constexpr std::string_view kFullWidthSpace = "\x81\x40";
inline constexpr std::size_t kMaxLine = 76;

// One line being built, at most 255 bytes.
struct Line {
  char bytes[256];
  std::size_t length = 0;
  bool fits(std::string_view s, std::size_t limit) const { return length + s.size() <= limit; }
  void add(std::string_view s) {
    std::memcpy(bytes + length, s.data(), s.size());
    length += s.size();
  }
  void addNumber(unsigned value, int width, char fill) {
    char digits[16];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    for (int i = n; i < width; ++i) bytes[length++] = fill;
    while (n > 0) bytes[length++] = digits[--n];
  }
  // Two-byte full-width digits of value.
  void addWideNumber(unsigned value) {
    char digits[16];
    int n = 0;
    do {
      digits[n++] = static_cast<char>(0x4F + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) {
      bytes[length++] = static_cast<char>(0x82);
      bytes[length++] = digits[--n];
    }
  }
  void pad(std::size_t width) {
    while (length < width) bytes[length++] = ' ';
  }
};

// Where the log's bytes go, in pieces: false stops the log (a failed write).
using Emit = bool (*)(void* context, const char* data, std::size_t size);

// Gathers the log's lines up to its size and hands them on in 64-KiB pieces.
class Writer {
 public:
  // Starts a new log.
  void reset(std::uint64_t limit, Emit emit, void* context) {
    limit_ = limit;
    emit_ = emit;
    context_ = context;
    written_ = 0;
    full_ = failed_ = false;
    used_ = 0;
  }
  // False once the log is full: the line was not written.
  bool line(const Line& l) { return raw(std::string_view(l.bytes, l.length)); }
  bool line(std::string_view s) { return raw(s); }
  bool full() const { return full_; }
  // Appends the end mark and hands on what is left; false when a piece
  // could not be handed on.
  bool finish() {
    put("\x1a", 1);
    if (used_ > 0 && !emit_(context_, buffer_, used_)) failed_ = true;
    used_ = 0;
    return !failed_;
  }

 private:
  bool raw(std::string_view s) {
    if (full_ || written_ + s.size() + 3 > limit_) {
      full_ = true;
      return false;
    }
    put(s.data(), s.size());
    put("\r\n", 2);
    return true;
  }
  void put(const char* data, std::size_t size) {
    if (used_ + size > sizeof buffer_) {
      if (!emit_(context_, buffer_, used_)) failed_ = full_ = true;
      used_ = 0;
    }
    std::memcpy(buffer_ + used_, data, size);
    used_ += size;
    written_ += size;
  }

  std::uint64_t limit_ = 0;
  Emit emit_ = nullptr;
  void* context_ = nullptr;
  std::uint64_t written_ = 0;
  bool full_ = false;
  bool failed_ = false;
  char buffer_[1 << 16];
  std::size_t used_ = 0;
};

// One body line of about target bytes (at most 76).
inline void bodyLine(Random& random, Line& l, std::size_t target, bool quoted) {
  l.length = 0;
  if (quoted) l.add("> ");
  while (l.length < target) {
    std::string_view word;
    const unsigned kind = random.below(100);
    if (kind < 30) {
      word = random.pick(kKanjiWords);
    } else if (kind < 60) {
      word = random.pick(kHiragana);
    } else if (kind < 70) {
      word = random.pick(kKatakana);
    } else if (kind < 82) {
      word = random.pick(kSymbols);
    } else if (kind < 85) {
      word = random.pick(kFullWidthAlnum);
    } else if (kind < 87) {
      if (!l.fits("\x82\x58\x82\x58\x82\x58", target)) break;
      l.addWideNumber(random.below(1000));
      continue;
    } else if (kind < 95) {
      word = random.pick(kAscii);
      if (l.length > 0 && l.fits(word, kMaxLine - 1) && random.percent(50)) l.add(" ");
    } else if (kind < 97) {
      word = random.pick(kHalfKana);
    } else if (kind < 98) {
      word = kFullWidthSpace;
    } else if (kind < 99) {
      word = "\"OK\",";
    } else {
      word = "  ";
    }
    if (!l.fits(word, kMaxLine)) {
      if (l.length >= 40) break;
      continue;
    }
    l.add(word);
  }
}

inline void header(Random& random, Line& l, unsigned number, unsigned total) {
  l.length = 0;
  l.add("#");
  l.addNumber(number % 100000, 5, '0');
  l.add("/");
  l.addNumber(total % 100000, 5, '0');
  l.add(" GCA");
  l.addNumber(random.below(100000), 5, '0');
  l.add("  ");
  l.add(random.pick(kHandles));
  l.pad(38);
  if (random.percent(40)) l.add("RE:");
  l.add(random.pick(kKanjiWords));
  l.add(random.pick(kHiragana));
  l.add(random.pick(kKatakana));
}

inline void dateLine(Random& random, Line& l) {
  l.length = 0;
  l.add("  94/");
  l.addNumber(random.between(1, 12), 2, '0');
  l.add("/");
  l.addNumber(random.between(1, 28), 2, '0');
  l.add(" ");
  l.addNumber(random.below(24), 2, '0');
  l.add(":");
  l.addNumber(random.below(60), 2, '0');
  l.add("   (");
  l.addNumber(random.between(1, 40), 0, ' ');
  l.add(")");
}

inline void message(Random& random, Writer& out, unsigned number, unsigned total) {
  Line l;
  header(random, l, number, total);
  out.line(l);
  dateLine(random, l);
  out.line(l);
  out.line("");
  const unsigned paragraphs = random.between(1, 5);
  for (unsigned p = 0; p < paragraphs; ++p) {
    const bool quoted = random.percent(15);
    const unsigned lines = random.between(1, 8);
    for (unsigned i = 0; i < lines; ++i) {
      std::size_t target = random.between(40, 76);
      if (i + 1 == lines) target = random.between(20, 76);
      bodyLine(random, l, target, quoted);
      if (i == 0 && !quoted && random.percent(30)) {
        // An indented first line: a full-width space in front.
        std::memmove(l.bytes + 2, l.bytes, l.length);
        std::memcpy(l.bytes, kFullWidthSpace.data(), 2);
        l.length += 2;
      }
      out.line(l);
    }
    out.line("");
    if (random.percent(10)) out.line("");
  }
  if (random.percent(25)) {
    l.length = 0;
    l.add("\t---- ");
    l.add(random.pick(kHandles));
    l.add(" (GCA");
    l.addNumber(random.below(100000), 5, '0');
    l.add(")");
    out.line(l);
    out.line("");
  }
}

inline void session(Random& random, Writer& out, unsigned& number) {
  out.line(kPrompts[13]);  // ID：
  out.line(kPrompts[12]);  // パスワード：
  out.line(kPrompts[11]);  // ログインしました。
  for (unsigned i = random.below(4); i > 0; --i) out.line(random.pick(kCutOnly));
  out.line(kPrompts[4]);  // the main menu
  const unsigned messages = random.between(5, 40);
  const unsigned total = number + messages + random.below(20);
  for (unsigned m = 0; m < messages && !out.full(); ++m) {
    message(random, out, ++number, total);
    out.line(random.percent(70) ? kPrompts[1] : random.pick(kPrompts));
  }
  out.line(kPrompts[7]);  // ご利用ありがとうございました。
  out.line("NO CARRIER");
  out.line("\f");
}

// Writes a log of at most size bytes (it ends within one line of size, with
// its 0x1A) to emit. Returns false when emit refused a piece.
inline bool generateLog(std::uint64_t size, std::uint64_t seed, Emit emit, void* context) {
  static Writer writer;  // static: its buffer is 64 KiB
  writer.reset(size, emit, context);
  Random random(seed);
  unsigned number = 0;
  while (!writer.full()) session(random, writer, number);
  return writer.finish();
}

// The same log in memory.
inline std::string generateLog(std::uint64_t size, std::uint64_t seed) {
  std::string log;
  log.reserve(static_cast<std::size_t>(size));
  generateLog(
      size, seed,
      [](void* context, const char* data, std::size_t n) {
        static_cast<std::string*>(context)->append(data, n);
        return true;
      },
      &log);
  return log;
}

// The 100 lines of the cut file, without line ends.
inline std::vector<std::string_view> cutLines() {
  std::vector<std::string_view> lines(std::begin(kPrompts), std::end(kPrompts));
  for (std::string_view line : kCutOnly) {
    if (lines.size() < 100) lines.push_back(line);
  }
  return lines;
}

// The 50 patterns of the split-control file, without line ends.
inline std::vector<std::string_view> splitPatterns() {
  return std::vector<std::string_view>(std::begin(kPatterns), std::end(kPatterns));
}

}  // namespace loggen
