// The rule that lets a journal change the catalogue: a journal carries no
// more authority than the catalogue's writers have. It is used only when
// nobody could have made or changed it who could not have written the
// catalogue itself.
#pragma once

#include <optional>
#include <string>

#include "../platform/platform.h"

// Why a journal of this owner, mode and links may not be used beside a
// catalogue of that owner and mode (platform::owner_of): the start of the line that tells so, ended by the journal's
// path; empty when it may be used. It may when it has one name, is owned by
// the administrator, the catalogue's owner, the running user or a user who
// may write the catalogue (a member of the catalogue's group when that
// group may write it, anyone when every user may), and no one else may
// write it: write for every user only when the catalogue shows the same
// (as a FAT mount of umask 0 shows it for every file), write for its group
// only when that is the catalogue's group and may write the catalogue. A
// journal whose owner the file system does not record (FAT on Windows)
// cannot be told apart, and is used; a catalogue whose owner cannot be
// had lets none but the administrator's and the running user's.
std::string distrust_of(const std::optional<platform::FileOwner>& journal,
                        const std::optional<platform::FileOwner>& catalogue);
