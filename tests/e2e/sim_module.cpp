/*
 * Presets a simulated module with two users and forwards each call to the SimOnPty held in Impl.
 */
#include "tests/e2e/sim_module.h"

#include "sim/sim_on_pty.h"

namespace k4::test {

struct SimModule::Impl {
    explicit Impl(const SimPtyOptions& opt) : sim(opt) {}
    SimOnPty sim;
};

SimModule::SimModule(unsigned comNumber) {
    SimPtyOptions opt;
    // Tests rely on this start state: the user count reply says 2, and a 1:N match finds user 1.
    opt.users = {{1, SimUser{1, 1}}, {2, SimUser{1, 2}}};
    opt.finger = SimFinger::OfUser(1);
    opt.comNumber = comNumber;
    m_impl = std::make_unique<Impl>(opt);
}

// Defaulted here, where Impl is complete, so m_impl can delete it.
SimModule::~SimModule() = default;

bool SimModule::Start(std::string* error) {
    return m_impl->sim.Start(error);
}
void SimModule::Stop() {
    m_impl->sim.Stop();
}
unsigned SimModule::ComNumber() const {
    return m_impl->sim.ComNumber();
}
uint64_t SimModule::FramesReceived() {
    return m_impl->sim.FramesReceived();
}

}  // namespace k4::test
