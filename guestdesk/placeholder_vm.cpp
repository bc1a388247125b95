#include "guestdesk/placeholder_vm.h"

#include "common/logging.h"

namespace guestdesk
{

PlaceholderVm::PlaceholderVm(const wchar_t* className) : m_logger(common::GetClassLogger(className)) {}

int PlaceholderVm::NotAvailable(const wchar_t* operation)
{
    LOG4CPLUS_WARN(m_logger, operation << L": not available in this build");
    return 0;
}

} // namespace guestdesk
