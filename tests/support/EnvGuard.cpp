// Environment changes undone in reverse order, so a variable set twice gets
// its first value back.
#include "EnvGuard.h"

namespace orv::testsupport {

EnvGuard::~EnvGuard()
{
    for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it) {
        if (it->set)
            qputenv(it->name.constData(), it->value);
        else
            qunsetenv(it->name.constData());
    }
}

void EnvGuard::set(const char* name, const QByteArray& value)
{
    remember(name);
    qputenv(name, value);
}

void EnvGuard::unset(const char* name)
{
    remember(name);
    qunsetenv(name);
}

void EnvGuard::remember(const char* name)
{
    m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
}

} // namespace orv::testsupport
