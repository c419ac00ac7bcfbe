// K4Module's enrollment in the module's six modes.
#include <string>

#include "sim/k4_module.h"

namespace k4 {

namespace {

unsigned CapturesOfMode(int mode, unsigned captureTimes) {
    switch (mode) {
        case ENROLL_MODE_1C3R:
        case ENROLL_MODE_3C3R:
            return 3;
        case ENROLL_MODE_2C2R:
            return 2;
        default:
            return captureTimes;
    }
}

}  // namespace

void K4Module::StartEnrollment(uint8_t code, uint8_t p1, uint8_t p2, uint8_t role) {
    const int mode = m_opt.mode;
    // The module's own rule, apart from the host's EnrollFirstCode (sim/README.md).
    const uint8_t startCode = mode == ENROLL_MODE_2C2R ? CMD_ENROLL_SECOND : CMD_ENROLL_FIRST;
    const unsigned user = ReadU16(p1, p2);
    // The start code is checked before the forced result is taken, so a stray continuation frame
    // does not use it up.
    if (code != startCode) {
        Log(std::string("no enrollment to continue in mode ") + EnrollModeName(mode));
        Reply(code, 0, 0, RESULT_FAILED);
        return;
    }
    if (auto forced = TakeForcedResult()) {
        Reply(code, 0, 0, *forced);
        return;
    }
    if (user == 0 || role < 1 || role > 3) {
        Reply(code, 0, 0, RESULT_FAILED);
        return;
    }
    if (m_users.count(user)) {
        Reply(code, 0, 0, RESULT_USER_EXISTS);
        return;
    }
    if (m_users.size() >= m_opt.capacity) {
        Reply(code, 0, 0, RESULT_MEMORY_FULL);
        return;
    }
    m_enroll = Enrollment{};
    m_enroll.active = true;
    // The mode is copied, so a running enrollment keeps its own even when the setting changes; the
    // capture count is read anew after each capture.
    m_enroll.mode = mode;
    m_enroll.user = user;
    m_enroll.role = role;
    m_enroll.selfDriven = mode == ENROLL_MODE_1C3R || mode == ENROLL_MODE_1CNR;
    Log("enrollment of user " + std::to_string(user) + " (role " + std::to_string(role) +
        ") in mode " + EnrollModeName(mode) + ", " +
        std::to_string(CapturesOfMode(mode, m_opt.captureTimes)) + " captures");
    m_enroll.capturing = true;
    StartCapture(Op::Enroll, code);
}

void K4Module::EnrollCaptured(uint32_t finger) {
    Enrollment& e = m_enroll;
    e.capturing = false;
    ++e.taken;
    // The first capture sets the finger that later ones are compared with. With m_homology at 0 a
    // different finger is accepted, and the first is still the one stored.
    if (e.taken == 1) {
        e.finger = finger;
    } else if (finger != e.finger && m_homology > 0) {
        Log("capture " + std::to_string(e.taken) + " is another finger");
        Reply(m_opCode, 0, 0, RESULT_FAILED);
        EndEnrollment();
        return;
    }
    const unsigned total = CapturesOfMode(e.mode, m_opt.captureTimes);
    if (e.taken >= total) {
        uint8_t result = RESULT_OK;
        // StartEnrollment checked both conditions, but they are checked again because users can be
        // added while the captures run.
        if (m_users.count(e.user))
            result = RESULT_USER_EXISTS;
        else if (m_users.size() >= m_opt.capacity)
            result = RESULT_MEMORY_FULL;
        else
            AddUser(e.user, e.role, e.finger);
        // e refers to m_enroll, which EndEnrollment clears, so the number is copied first.
        const unsigned user = e.user;
        EndEnrollment();
        Reply(CMD_ENROLL_THIRD, user >> 8, user & 0xFF, result);
        return;
    }
    // The reply code of this capture, and of the next one.
    uint8_t code = CMD_ENROLL_FIRST, next = CMD_ENROLL_FIRST;
    // In the three-capture modes the first capture is answered with code 1 and leads to 2, the
    // second with 2 and leads to 3. The last capture does not get here, as it was answered above.
    switch (e.mode) {
        case ENROLL_MODE_1C3R:
        case ENROLL_MODE_3C3R:
            code = static_cast<uint8_t>(e.taken);
            next = static_cast<uint8_t>(e.taken + 1);
            break;
        case ENROLL_MODE_2C2R:
            code = CMD_ENROLL_SECOND;
            next = CMD_ENROLL_THIRD;
            break;
        default:  // MOFN, 1CNR, NCNR: 0x01 for every capture but the last
            break;
    }
    const uint8_t p2 = e.mode == ENROLL_MODE_MOFN ? static_cast<uint8_t>(e.taken) : 0;
    Reply(code, 0, p2, RESULT_OK);
    // A self-driven mode begins the next capture itself; the others wait for a frame that
    // ContinueEnrollment accepts as the next step.
    if (e.selfDriven) {
        e.capturing = true;
        StartCapture(Op::Enroll, next);
    } else {
        m_opCode = next;  // the host's next command
    }
}

// Leaves an operation other than an enrollment capture as it is.
void K4Module::EndEnrollment() {
    m_enroll = Enrollment{};
    if (m_op == Op::Enroll)
        m_op = Op::None;
}

}  // namespace k4
