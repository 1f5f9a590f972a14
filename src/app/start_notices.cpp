#include "app/start_notices.h"

#include <QMessageBox>
#include <QTimer>
#include <cstdio>

#include "app/kit/kit.h"
#include "core/config.h"
#include "core/error_log.h"
#include "core/fileio.h"
#include "core/journal_read.h"
#include "core/stake_marks.h"
#include "i18n/i18n.h"

namespace brisquel::app {

std::vector<std::string> start_notices(const i18n::I18n& tr) {
  std::vector<std::string> out;
  if (auto kept = config::settings_damaged())
    out.push_back(tr.t("settings_damaged", {{"file", kept->filename().string()}}));
  // Stakes a killed run left standing become unsettled rows first, so that
  // they are told with the others below. A journal that takes no row keeps
  // them marked for the next start.
  for (const auto& journal : core::settle_left_stakes().unwritable) {
    const auto path = config::data_path(journal);
    std::printf("Brisquel cannot write to %s; stakes left standing wait for the next start.\n", path.string().c_str());
    std::fflush(stdout);
    out.push_back(tr.t("data_unwritable", {{"path", path.string()}}));
  }
  auto unsettled = core::untold_unsettled();
  if (!unsettled.empty()) {
    out.push_back(tr.t("unsettled_found", {{"n", unsettled.size()}}));
    core::mark_told(unsettled);
  }
  return out;
}

void show_start_notices(QWidget& window, const i18n::I18n& tr) {
  const QString title = QString::fromStdString(tr.t("app_title"));
  for (const auto& text : start_notices(tr)) {
    auto* box = new QMessageBox(QMessageBox::Warning, title, QString::fromStdString(text), QMessageBox::Ok, &window);
    kit::plain_box(*box, tr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
  }
}

bool data_folder_usable(const std::filesystem::path& data_dir, const std::function<std::string()>& lang,
                        bool close_at_once) {
  if (core::folder_writable(data_dir)) return true;
  std::printf("Brisquel cannot write to its data folder %s.\n", data_dir.string().c_str());
  std::fflush(stdout);
  const i18n::I18n tr(lang());
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(tr.t("app_title")),
                  QString::fromStdString(tr.t("data_unwritable", {{"path", data_dir.string()}})));
  kit::plain_box(box, tr);
  if (close_at_once) QTimer::singleShot(0, &box, &QMessageBox::accept);
  box.exec();
  return false;
}

}  // namespace brisquel::app
