/*
 * Wraps an object for the logo queue and, when run, posts its fetch to the main loop.
 */
#include "core/LoadImageOperation.h"

#include "core/ImageFetcher.h"
#include "platform/foundation/RunLoop.h"

namespace kvn {

std::shared_ptr<LoadImageOperation> LoadImageOperation::initWithCellObject(CellObjectRef obj) {
    return std::make_shared<LoadImageOperation>(std::move(obj));
}

void LoadImageOperation::main() {
    // The posted task holds its own reference, so it does not depend on the operation still
    // existing.
    CellObjectRef obj = cellObj_;
    postToMain([obj] { ImageFetcher::fetchImageForObject(obj); });
}

}  // namespace kvn
