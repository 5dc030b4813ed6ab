// Sets or clears environment variables for one test and puts the old values
// back afterwards, so tests do not leak settings into each other. Test thread.
#pragma once

#include <QByteArray>
#include <QList>

namespace orv::testsupport {

class EnvGuard {
public:
    EnvGuard() = default;
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

    void set(const char* name, const QByteArray& value);
    void unset(const char* name);

private:
    struct Saved {
        QByteArray name;
        QByteArray value;
        bool set;
    };
    void remember(const char* name);
    QList<Saved> m_saved;
};

} // namespace orv::testsupport
