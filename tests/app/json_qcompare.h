#pragma once
// QCOMPARE of JSON values prints them as JSON text. Found by argument-
// dependent lookup, so it is chosen before Qt's own printer, which tries
// every conversion a JSON value offers and, on Windows, runs into one to a
// system type Qt only declares (MSG).

#include <QByteArray>
#include <nlohmann/json.hpp>

namespace nlohmann {

inline char* toString(const json& j) { return qstrdup(j.dump().c_str()); }
inline char* toString(const ordered_json& j) { return qstrdup(j.dump().c_str()); }

}  // namespace nlohmann
