// One fake update service for a whole test suite: its test CA is the costly
// part of starting one. Each test starts with an empty request log.
#pragma once

#include <gtest/gtest.h>

#include "fakes/fake_update_service.h"

namespace vade::testing {

class SharedUpdateService : public ::testing::Test {
public:
    static void SetUpTestSuite() { shared_service_ = new FakeUpdateService; }
    static void TearDownTestSuite() {
        delete shared_service_;
        shared_service_ = nullptr;
    }

private:
    static inline FakeUpdateService* shared_service_ = nullptr;

public:
    FakeUpdateService& service_ = *shared_service_;

protected:
    SharedUpdateService() { service_.server().clear_log(); }
};

} // namespace vade::testing
