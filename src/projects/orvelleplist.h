#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <QtGlobal>

#include "platform/filestamp.h"
#include "projects/projectdetails.h"

// The marker file "Resources/Orvelle.plist" that lets the catalogue recognise a package again
// after a move or a copy. Any thread; no shared state.
namespace Vorn {

class PackageFolder;

// The marker's file name; staged copies of it start with it too.
QString markerFileName();

// Writes the marker with the record id and the package's SUFID, replacing an older one only once
// the new file is complete. Returns false, after a warning, when nothing was written (invalid
// SUFID, missing "Resources" folder, a link on the way (the package folder itself, "Resources" or
// the marker's place), a write that failed). `inPlace`, when given, is set once the write has
// looked at the package's place: whether the package there is still the details' one.
bool updateOrvellePlist(const ProjectDetails& details, qint64 projectId,
                        std::optional<bool>* inPlace = nullptr);

// Any thread. `written` is called on the writing thread with each marker's path once it is in place,
// and the stamp of the file written (taken from the file itself, so a file put there by anyone else
// since has another). It replaces the listener before; the returned owner clears it again, unless
// another listener has replaced it since.
using MarkerWritten = std::function<void(const QString& markerPath, const FileStamp& stamp)>;
quint64 setMarkerWritten(MarkerWritten written);
void clearMarkerWritten(quint64 owner);

// The marker's path (UTF-8) when the details and their SUFID are valid and the file exists.
std::optional<std::string> hasOrvellePlist(const ProjectDetails& details);

// The stored record id and SUFID text; empty when there is no marker, it is reached through a link
// or it lacks a key or holds one of the wrong kind. A file that is no property list raises Plist::Error to
// the caller.
std::optional<std::pair<qint64, std::string>> loadOrvellePlistDetails(const ProjectDetails& details);
// The same for the package's open folder, read beneath it without following a link.
std::optional<std::pair<qint64, std::string>> loadOrvellePlistDetails(const PackageFolder& package,
                                                                      const ProjectDetails& details);

} // namespace Vorn
