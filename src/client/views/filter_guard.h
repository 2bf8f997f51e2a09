#pragma once

// Steps that switch a dataset's filter off for a while (to see deleted users, or every
// link) must not leave it switched when they fail half-way.

#include "dataset/client_dataset.h"

namespace tovra::client::views {

// Puts the dataset's filter text and filter switch back as they were when it was made,
// unless Release() was called.
class FilterGuard {
 public:
  explicit FilterGuard(dataset::ClientDataSet& dataset)
      : dataset_(dataset), text_(dataset.Filter()), filtered_(dataset.Filtered()) {}
  ~FilterGuard() {
    if (released_) {
      return;
    }
    try {
      if (dataset_.Filter() != text_) {
        dataset_.SetFiltered(false);
        dataset_.SetFilter(text_);
      }
      dataset_.SetFiltered(filtered_);
    } catch (...) {
      // The dataset refused (it is closed, say): there is nothing left to put back.
    }
  }
  FilterGuard(const FilterGuard&) = delete;
  FilterGuard& operator=(const FilterGuard&) = delete;
  // Keeps the filter as the step left it.
  void Release() { released_ = true; }

 private:
  dataset::ClientDataSet& dataset_;
  std::string text_;
  bool filtered_;
  bool released_ = false;
};

}  // namespace tovra::client::views
