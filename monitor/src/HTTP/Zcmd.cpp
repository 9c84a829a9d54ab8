#include "Tessel/HTTP/Zcmd.h"

#include "Tessel/Exceptions.h"
#include "Tessel/HTTP/TagTable.h"
#include "obxxpars/obxxpars.h"

namespace Tessel {
namespace HTTP {

std::shared_ptr<Zcmd> Zcmd::Create() {
    void* handle = ZebXmlCreate(XML::TagTable::Names());
    if (!handle) BOOST_THROW_EXCEPTION(Tessel::SystemError());
    Zcmd* holder = nullptr;
    try {
        holder = new Zcmd(handle);
    } catch (...) {
        ZebXmlDestroy(handle);
        throw;
    }
    // Should the control block fail, shared_ptr runs the deleter itself.
    return std::shared_ptr<Zcmd>(holder, [](Zcmd* zcmd) {
        ZebXmlDestroy(zcmd->handle_);
        delete zcmd;
    });
}

}  // namespace HTTP
}  // namespace Tessel
