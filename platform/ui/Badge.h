#pragma once
// An entry point meant for one caller takes a Badge<Caller> as its first
// parameter. Only Caller can make one, so the compiler, not a comment, keeps
// everyone else out:
//     void showDeleteConfirmation(Badge<TableView>, bool show);
// The badge carries nothing and costs nothing to pass.

namespace kvn::ui {

template <typename T>
class Badge {
    friend T;
    constexpr Badge() = default;

public:
    Badge(const Badge&) = default;
};

}  // namespace kvn::ui
