#include "app/start_notices.h"

#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "app/kit/kit.h"
#include "core/config.h"
#include "core/error_log.h"
#include "core/fileio.h"
#include "core/journal_read.h"
#include "core/settings_store.h"
#include "core/num.h"
#include "core/stake_marks.h"
#include "app/view/money.h"
#include "i18n/i18n.h"

namespace brisquel::app {

namespace {

// At most this many stakes are named one by one; the rest are counted.
constexpr std::size_t NAMED_STAKES = 10;

// The stake as the user looks for it in the casino's history: the game, the
// table as its row names it, the amount that stood and when it was placed.
std::string stake_line(const i18n::I18n& tr, const core::UnsettledStake& u) {
  const core::JournalRow& r = u.row;
  const bool bj = u.journal == "bj_bets.csv";
  double amount = core::parse_number(r.at("bet")).value_or(0);
  if (!bj) amount += core::parse_number(r.at("tie_bet")).value_or(0);
  const std::string& table = r.at("table");
  // Date and time kept on one line when the box wraps.
  std::string when = r.at("time");
  if (auto sp = when.find(' '); sp != std::string::npos) when.replace(sp, 1, "\u00A0");
  return tr.t(bj ? "unsettled_line_bj" : "unsettled_line_bac",
              {{"table", table.empty() ? "?" : table}, {"amount", view::_amt_text(amount)}, {"time", when}});
}

}  // namespace

std::string unsettled_notice(const i18n::I18n& tr, std::vector<core::UnsettledStake> stakes) {
  std::stable_sort(stakes.begin(), stakes.end(),
                   [](const auto& a, const auto& b) { return a.row.at("time") < b.row.at("time"); });
  std::string text = tr.t("unsettled_found", {{"n", stakes.size()}});
  for (std::size_t i = 0; i < stakes.size() && i < NAMED_STAKES; ++i) text += "\n• " + stake_line(tr, stakes[i]);
  if (stakes.size() > NAMED_STAKES) text += "\n" + tr.t("unsettled_more", {{"n", stakes.size() - NAMED_STAKES}});
  return text;
}

std::vector<std::string> start_notices(const i18n::I18n& tr, const std::function<bool(const nlohmann::json&)>& keep) {
  std::vector<std::string> out;
  if (auto kept = config::settings_damaged())
    out.push_back(tr.t("settings_damaged", {{"file", kept->filename().string()}}));
  // Stakes a killed run left standing become unsettled rows first, so that
  // they are told with the others below. A journal that takes no row keeps
  // them marked for the next start.
  for (const auto& journal : core::settle_left_stakes(keep).unwritable) {
    const auto path = config::data_path(journal);
    std::printf("Brisquel cannot write to %s; stakes left standing wait for the next start.\n", path.string().c_str());
    std::fflush(stdout);
    out.push_back(tr.t("data_unwritable", {{"path", path.string()}}));
  }
  auto unsettled = core::untold_unsettled();
  if (!unsettled.empty()) {
    out.push_back(unsettled_notice(tr, unsettled));
    core::mark_told(unsettled);
  }
  return out;
}

std::vector<std::string> settings_edit_notices(const i18n::I18n& tr, bool& taken) {
  std::vector<std::string> out;
  for (const auto& e : core::settings_store().take_outside_edits()) {
    taken = taken || e.taken;
    if (e.taken) out.push_back(tr.t("settings_edited_taken"));
    else if (e.kept) out.push_back(tr.t("settings_edited_kept", {{"file", e.kept->filename().string()}}));
    else out.push_back(tr.t("settings_edited_refused"));
  }
  return out;
}

void show_start_notices(QWidget& window, const i18n::I18n& tr,
                        const std::function<bool(const nlohmann::json&)>& keep) {
  const QString title = QString::fromStdString(tr.t("app_title"));
  for (const auto& text : start_notices(tr, keep))
    kit::notice_box(&window, QMessageBox::Warning, title, QString::fromStdString(text), tr);
}

namespace {

// A box before any window, waited for; its button is the catalogue's word.
void start_box(QMessageBox::Icon icon, const std::string& text, const i18n::I18n& tr, bool close_at_once) {
  QMessageBox box(icon, QString::fromStdString(tr.t("app_title")), QString::fromStdString(text), QMessageBox::Ok);
  kit::plain_box(box, tr);
  if (close_at_once) QTimer::singleShot(0, &box, &QMessageBox::accept);
  box.exec();
}

}  // namespace

void tell_folder_busy(const std::filesystem::path& data_dir, bool ending, const i18n::I18n& tr, bool close_at_once) {
  start_box(QMessageBox::Warning, tr.t(ending ? "closing_try_again" : "already_running") + "\n" + data_dir.string(), tr,
            close_at_once);
}

bool data_folder_usable(const std::filesystem::path& data_dir, const std::function<std::string()>& lang,
                        bool close_at_once) {
  if (core::folder_writable(data_dir)) return true;
  std::printf("Brisquel cannot write to its data folder %s.\n", data_dir.string().c_str());
  std::fflush(stdout);
  const i18n::I18n tr(lang());
  start_box(QMessageBox::Critical, tr.t("data_unwritable", {{"path", data_dir.string()}}), tr, close_at_once);
  return false;
}

}  // namespace brisquel::app
