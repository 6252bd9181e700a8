#pragma once
// One queued logo hand-over: run by the core's logo queue (at most 5 at
// once) on a queue thread, it only hands its object to
// ImageFetcher::fetchImageForObject on the main loop, without waiting, and
// ends. The queue's limit thus bounds the hand-overs, not the downloads.
#include <memory>

#include "core/CellObject.h"

namespace kvn {

class LoadImageOperation {
public:
    static std::shared_ptr<LoadImageOperation> initWithCellObject(CellObjectRef obj);
    explicit LoadImageOperation(CellObjectRef obj) : cellObj_(std::move(obj)) {}

    const CellObjectRef& cellObj() const { return cellObj_; }
    // Queue thread. Never blocks.
    void main();

private:
    CellObjectRef cellObj_;
};

}  // namespace kvn
