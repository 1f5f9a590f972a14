#pragma once
// The fitting part of the kit sheet: a flowed row, a pair row in both modes,
// a fitted button row, the big check box, amounts in several currencies and
// a ladder with ties marking its current step.

#include <string>

class QWidget;

namespace brisquel::kit {
class Kit;
}
namespace brisquel::i18n {
class I18n;
}

namespace brisquel::sheets {
void fitting(const kit::Kit& kit, QWidget* col, const i18n::I18n& tr, const std::string& lang);
}
