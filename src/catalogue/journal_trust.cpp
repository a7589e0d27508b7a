#include "journal_trust.h"

namespace {

// Whether `user` may write the catalogue, as its owner and mode say
// (access lists are not read).
bool may_write(const std::string& user, const std::optional<platform::FileOwner>& catalogue) {
    if (user == platform::running_user() || platform::is_administrator(user)) return true;
    if (!catalogue) return false;
    return user == catalogue->user || catalogue->others_may_write ||
           (catalogue->group_may_write && platform::is_group_member(user, catalogue->group));
}

}  // namespace

std::string distrust_of(const std::optional<platform::FileOwner>& journal,
                        const std::optional<platform::FileOwner>& catalogue) {
    if (!journal) return {};
    // Another name is another way in: a hard link to a file that others
    // may write, made beside the catalogue.
    if (journal->links != 1) return "A journal with more than one name was not used: ";
    if (!may_write(journal->user, catalogue)) return "A journal of another user's beside the catalogue was not used: ";
    const bool every_user_writes_catalogue = catalogue && catalogue->others_may_write;
    if (journal->others_may_write && !every_user_writes_catalogue) {
        return "A journal that every user may write was not used: ";
    }
    const bool group_writes_catalogue = catalogue && catalogue->group_may_write && journal->group == catalogue->group;
    if (journal->group_may_write && !group_writes_catalogue && !every_user_writes_catalogue) {
        return "A journal that users who may not write the catalogue may write was not used: ";
    }
    return {};
}
