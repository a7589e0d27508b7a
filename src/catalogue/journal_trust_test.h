// The cases of the journal's trust rule: owner records made from an owner,
// a group and permission bits, and the lines the rule answers with. Shared
// by the tests of every host and those of the hosts whose files carry a
// group.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "catalogue/journal_trust.h"

namespace trust_cases {

inline const std::string used;
inline const std::string links = "A journal with more than one name was not used: ";
inline const std::string another_user = "A journal of another user's beside the catalogue was not used: ";
inline const std::string every_user = "A journal that every user may write was not used: ";
inline const std::string other_writers = "A journal that users who may not write the catalogue may write was not used: ";

// A file's owner record from its owner, group and permission bits, as the
// platform gives it.
inline platform::FileOwner owned(const std::string& user, const std::string& group, unsigned mode,
                                 std::uint64_t names = 1) {
    return platform::FileOwner{user, group, names, (mode & 020) != 0, (mode & 002) != 0};
}

struct Case {
    const char* what;
    std::optional<platform::FileOwner> journal;
    std::optional<platform::FileOwner> catalogue;
    const std::string& told;
};

inline void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(distrust_of(c.journal, c.catalogue), c.told) << c.what;
}

// The catalogue's owner, and a group that nobody is a member of.
inline const std::string owner = "3100000001";
inline const std::string nobodys_group = "3100000002";

}  // namespace trust_cases
