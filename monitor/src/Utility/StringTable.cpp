// The built-in string table. This file is UTF-8; the texts keep their exact code points (the
// full-width characters, the circle and the cross, the line breaks of 161 and 216).

#include "StringTable.h"

#include <algorithm>
#include <array>

namespace Tessel {
namespace {

// Ids are unique and ascending, with gaps; the static_assert below rejects any entry added out of
// order or twice. Some texts are comma-separated number lists, not words. The literals have static
// storage, so the text pointers stay valid for the whole program.
constexpr std::array kStrings = std::to_array<BuiltInString>({
    {104, u"監視ユーザー追加ウィザード"},
    {105, u"監視ユーザーの追加を確定します。"},
    {106, u"275,100,170,80"},
    {107, u"ユーザーのアカウントIDとパスワードを入力してください。"},
    {108, u"アカウントID"},
    {109, u"パスワード"},
    {110, u"機器を選択してください。"},
    {111, u"36,140,70"},
    {112, u"50,410"},
    {113, u"設定の読み込みに失敗しました。"},
    {114, u"ユーザーを選択してください。"},
    {115, u"本当によろしいですか？"},
    {116, u"設定の保存に失敗しました。"},
    {117, u"イベント閲覧"},
    {120, u"これ以上ユーザーを追加できません。"},
    {121, u"機器名称"},
    {122, u"ユーザー名"},
    {123, u"イベント名"},
    {124, u"関連情報"},
    {125, u"日時"},
    {126, u"監視ユーザー設定"},
    {127, u"36,180,150,285"},
    {128, u"ログイン"},
    {130, u"IPアドレスまたはホスト名"},
    {131, u"HTTPポート番号"},
    {132, u"HTTPSポート番号"},
    {133, u"No."},
    {134, u"状態"},
    {135, u"通知設定"},
    {136, u"○"},
    {137, u"×"},
    {144, u"監視中"},
    {145, u"エラー"},
    {146, u"監視しない"},
    {147, u"監視ユーザー詳細設定"},
    {150, u"最大履歴件数"},
    {151, u"最大"},
    {152, u"監視間隔"},
    {153, u"分"},
    {155, u"イベント履歴"},
    {161, u"機器にユーザーが登録されていません。\nOmbrelにログインして、ユーザーを登録してください。"},
    {162, u"終了(&E)"},
    {163, u"機器選択(&C)..."},
    {164, u"手動で機器を指定する。(&E)"},
    {166, u"プレビュー(&V)"},
    {167, u"印刷(&P)"},
    {172, u"保存(&S)"},
    {175, u"アプリケーションの初期化に失敗しました。"},
    {177, u"保存に失敗しました。"},
    {178, u"Ombrelのデータにアクセスできません。"},
    {180, u"通信エラーが発生しました。"},
    {181, u"バージョン情報(&A)..."},
    {182, u"同じ機器のユーザーは１人しか登録できません。 ウィザードを終了しますか？"},
    {183, u"イベント履歴(&L)..."},
    {184, u"バージョン情報"},
    {185, u"設定(&S)..."},
    {186, u"更新(&R)"},
    {187, u"追加(&A)..."},
    {188, u"通知イベント項目選択(&N)..."},
    {189, u"詳細設定(&D)..."},
    {190, u"削除(&R)"},
    {191, u"監視切り換え(&S)"},
    {192, u"閉じる(&C)"},
    {193, u"SSLを使用する。(&U)"},
    {194, u"監視イベント項目の選択を行う。(&S)"},
    {195, u"ログイン(&W)"},
    {196, u"すべて確認済み(&V)"},
    {200, u"監視機器"},
    {201, u"ユーザー"},
    {202, u"設定"},
    {203, u"秒"},
    {204, u"イベントポップアップ消去までの時間"},
    {205, u"(0の場合消去しない)"},
    {206, u"プレビュー、印刷、保存をしたときに文書を既読にする。(&R)"},
    {207, u"文書を削除する場合に確認メッセージを表示する。(&N)"},
    {210, u"イベント件数"},
    {211, u"件"},
    {212, u"削除(&D)"},
    {213, u"文書を削除しますか？"},
    {214, u"削除する権限がありません。"},
    {215, u"Ombrelのデータにアクセスできません。"},
    {216, u"認証に失敗しました。\r\nユーザー名とパスワードを確認して、もう一度入力してください。\r\nパスワードは、大文字と小文字が区別されます。"},
    {217, u"プリント指示を行いました。"},
    {1134, u"イベントを音声で通知する。(&V)"},
    {1135, u"イベントをポップアップで通知する。(&N)"},
    {1136, u"Tessel2"},
    {1137, u"詳細情報"},
});

constexpr bool Ascending() {
    for (std::size_t i = 1; i < kStrings.size(); ++i)
        if (kStrings[i - 1].id >= kStrings[i].id) return false;
    return true;
}
static_assert(Ascending(), "the lookup is a binary search");

}  // namespace

std::span<const BuiltInString> BuiltInStrings() noexcept {
    // The span views the constant array, so it never dangles.
    return kStrings;
}

const char16_t* FindBuiltInString(std::uint32_t id) noexcept {
    // Binary search over the ids in O(log n); the comparator takes the bare id as its key, so no
    // probe entry is built.
    const auto found = std::lower_bound(kStrings.begin(), kStrings.end(), id,
                                        [](const BuiltInString& s, std::uint32_t key) { return s.id < key; });
    // lower_bound yields the first entry not below id, so a gap must be checked: id 118 lands on
    // 120 and returns null, as does any id above 1137.
    return found != kStrings.end() && found->id == id ? found->text : nullptr;
}

}  // namespace Tessel
