#pragma once

#include <QString>

namespace Vorn {

// Schema versions the catalogue knows. Only `V1_2` is ever written; `V1_3` is recognised so that a
// backup from a newer schema can be told apart.
enum class DatabaseVersion : int
{
    Unknown = 0,
    V1_0 = 1,
    V1_1 = 2,
    V1_2 = 3,
    V1_3 = 4,
};

// The version this program creates and writes into `details`.
inline constexpr DatabaseVersion currentDatabaseVersion = DatabaseVersion::V1_2;

// Exact, case-sensitive match of "v1.0" .. "v1.3"; any other text (also "" and " v1.2") is Unknown.
DatabaseVersion DatabaseVersionFromString(const QString& text);

// "v1.0" .. "v1.3", and "Unknown" for Unknown and for any value outside the enumeration.
QString DatabaseVersionToString(DatabaseVersion version);

} // namespace Vorn
