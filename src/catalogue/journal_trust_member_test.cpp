// The trust rule's cases of a member of the catalogue's group: built for
// the hosts whose files carry such a group (tests/CMakeLists.txt), since on
// the others no user is a member of a file's group.
#include <gtest/gtest.h>

#include "accounts.h"
#include "catalogue/journal_trust_test.h"

using namespace trust_cases;

TEST(JournalTrust, AMemberCountsOnlyWhereTheCataloguesGroupMayWriteIt) {
    const auto member = accounts::member_and_group();
    if (!member) GTEST_SKIP() << "the host's lists hold no user but the administrator and the running user";
    const auto& [user, group] = *member;
    check({
        {"a member, group-writable catalogue", owned(user, group, 0644), owned(owner, group, 0664), used},
        {"a member, catalogue 0660", owned(user, group, 0600), owned(owner, group, 0660), used},
        {"a member's 0664, group-writable catalogue", owned(user, group, 0664), owned(owner, group, 0664), used},
        // The group may read it but not write it: a member could plant a
        // journal beside it and have it used.
        {"a member, catalogue 0644", owned(user, group, 0644), owned(owner, group, 0644), another_user},
        {"a member, catalogue 0604", owned(user, group, 0600), owned(owner, group, 0604), another_user},
        {"a member, catalogue of a group not theirs", owned(user, group, 0644), owned(owner, nobodys_group, 0664),
         another_user},
        {"a member, two names", owned(user, group, 0644, 2), owned(owner, group, 0664), links},
        {"a member's 0666, group-writable catalogue", owned(user, group, 0666), owned(owner, group, 0664),
         every_user},
    });
}
