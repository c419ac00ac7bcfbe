// K4Module's sensor: the finger on it, captures for matching, features and images, and
// the synthetic images and templates of a finger.
#include <algorithm>

#include "sim/k4_module.h"
#include "sim/synthetic.h"

namespace k4 {

namespace {

// Unknown fingers are numbered upward from here, in the upper half of the 32-bit range, to keep
// them apart from small finger ids. The range is not reserved: a loaded store may hold any 32-bit
// finger.
constexpr uint32_t UNKNOWN_FINGER_BASE = 0x80000000u;

}  // namespace

// An Unknown finger with id 0 gets a fresh identity here; one that brings its own id keeps it, so
// the same stranger can be placed again.
void K4Module::SetFinger(SimFinger finger) {
    if (finger.kind == SimFinger::Unknown && finger.id == 0) {
        uint32_t id;
        bool taken;
        // Ids that a stored user already has are skipped, otherwise the unknown finger would match
        // that user.
        do {
            id = UNKNOWN_FINGER_BASE + ++m_unknownFingers;
            taken = std::any_of(m_users.begin(), m_users.end(),
                                [id](const auto& u) { return u.second.finger == id; });
        } while (taken);
        finger.id = id;
    }
    m_finger = finger;
    m_liftedSinceCapture = true;  // placing a finger means it was lifted before
    // A capture that is already waiting can complete, and reply, inside this call. Passing false
    // means that without a usable finger it keeps waiting.
    if (m_op != Op::None)
        TryFinishCapture(false);
}

// The finger set by SetFinger stays in m_finger; only the lift is recorded. An enrollment held up
// by the lift check can therefore go on at once with the same finger.
void K4Module::LiftFinger() {
    m_liftedSinceCapture = true;
    if (m_op != Op::None)
        TryFinishCapture(false);
}

// Returns the finger's identity, which is what users are compared by, and not a user number.
std::optional<uint32_t> K4Module::FingerOnSensor() const {
    switch (m_finger.kind) {
        case SimFinger::None:
            return std::nullopt;
        case SimFinger::User: {
            auto it = m_users.find(m_finger.id);
            // A user number that is not stored stands for itself: with no user 5 in the store, the
            // finger of user 5 is finger 5.
            return it != m_users.end() ? it->second.finger : m_finger.id;
        }
        case SimFinger::Unknown:
            return m_finger.id;
    }
    return std::nullopt;
}

// The fields are set before the first try, because with a finger already in place the whole
// operation ends, reply included, before this returns. Otherwise m_op stays set and marks the
// capture as pending.
void K4Module::StartCapture(Op op, uint8_t code, unsigned user) {
    m_op = op;
    m_opCode = code;
    m_opUser = user;
    m_captureDeadline = m_now + m_opt.captureWait;
    TryFinishCapture(false);
}

// Ends the pending capture if it can: with the finger when one is usable, with a failure when the
// time is up or captureWait is zero or less, and otherwise not at all.
void K4Module::TryFinishCapture(bool deadlinePassed) {
    const auto finger = FingerOnSensor();
    // Only an enrollment that already has a capture asks for a lift, so its first capture accepts
    // a finger that was there all along.
    const bool needLift =
        m_opt.liftCheck && m_op == Op::Enroll && m_enroll.taken > 0 && !m_liftedSinceCapture;
    if (finger && !needLift) {
        CaptureDone(finger, RESULT_OK);
    } else if (deadlinePassed || m_opt.captureWait.count() <= 0) {
        // A finger still present here can only have failed the lift check; without one it is a
        // plain timeout.
        CaptureDone(std::nullopt, finger ? RESULT_LIFT_FINGER : RESULT_TIMEOUT);
    }
}

// Drops the pending capture without sending a reply for it.
void K4Module::CancelCapture() {
    if (m_op == Op::None)
        return;
    Log("capture abandoned");
    m_op = Op::None;
}

void K4Module::CaptureDone(std::optional<uint32_t> finger, uint8_t failure) {
    const Op op = m_op;
    m_op = Op::None;
    if (auto forced = TakeForcedResult()) {
        failure = *forced;
        finger.reset();
    }
    // A forced result ends the capture with its code and no effect, even a code of 0.
    const bool captured = finger.has_value() && failure == RESULT_OK;
    const uint32_t taken = finger.value_or(0);
    if (captured)
        m_liftedSinceCapture = false;
    const unsigned user = m_opUser;
    switch (op) {
        case Op::None:
            break;
        case Op::Enroll:
            if (!captured) {
                Reply(m_opCode, 0, 0, failure);
                EndEnrollment();
            } else {
                EnrollCaptured(taken);
            }
            break;
        case Op::MatchOne: {
            uint8_t result = failure;
            if (captured) {
                auto it = m_users.find(user);
                result =
                    it != m_users.end() && it->second.finger == taken ? RESULT_OK : RESULT_FAILED;
            }
            Reply(CMD_MATCH_ONE, user >> 8, user & 0xFF, result);
            if (captured && result == RESULT_OK && m_opt.roleAfterMatch)
                SendUserRole(user);
            break;
        }
        case Op::MatchAny: {
            if (!captured) {
                Reply(CMD_MATCH_ANY, 0, 0, failure);
                break;
            }
            auto it = std::find_if(m_users.begin(), m_users.end(),
                                   [&](const auto& u) { return u.second.finger == taken; });
            if (it == m_users.end())
                Reply(CMD_MATCH_ANY, 0, 0, RESULT_OK);  // user 0: nobody matches
            else
                Reply(CMD_MATCH_ANY, it->first >> 8, it->first & 0xFF, it->second.role);
            break;
        }
        case Op::Feature: {
            if (!captured) {
                Reply(CMD_READ_FEATURE, 0, 0, failure);
                break;
            }
            const auto tpl = TemplateOf(taken);
            Reply(CMD_READ_FEATURE, tpl.size() >> 8, tpl.size() & 0xFF, RESULT_OK, &tpl);
            break;
        }
        case Op::Image: {
            const uint8_t p1 = m_opt.imageWidth / 4, p2 = m_opt.imageHeight / 4;
            if (!captured) {
                Reply(CMD_READ_IMAGE, p1, p2, failure);
                break;
            }
            const auto image = ImageOf(taken);
            Reply(CMD_READ_IMAGE, p1, p2, RESULT_OK, &image);
            break;
        }
    }
}

// Looks at the sensor once and answers immediately: no waiting, no forced result, and no effect on
// the lift flag.
void K4Module::SendFeatureRecord() {
    const auto finger = FingerOnSensor();
    if (!finger) {
        Reply(CMD_FEATURE_RECORD, 0, 0, RESULT_TIMEOUT);
        return;
    }
    const auto tpl = TemplateOf(*finger);
    // The length announced here includes the data packet's overhead, whereas the CMD_READ_FEATURE
    // reply gives the bare template size.
    const size_t whole = tpl.size() + DATA_PACKET_OVERHEAD;
    Reply(CMD_FEATURE_RECORD, whole >> 8, whole & 0xFF, RESULT_OK, &tpl);
}

// The image seed fills the upper 32 bits and the finger the lower 32, so neither disturbs the
// other. Another imageSeed changes the pictures but not the templates, which depend on the finger
// alone.
std::vector<uint8_t> K4Module::ImageOf(uint32_t finger) const {
    return SyntheticFingerprint(m_opt.imageWidth, m_opt.imageHeight,
                                (static_cast<uint64_t>(m_opt.imageSeed) << 32) ^ finger);
}

std::vector<uint8_t> K4Module::TemplateOf(uint32_t finger) {
    return SyntheticTemplate(finger, SIM_FEATURE_SIZE);
}

}  // namespace k4
