#pragma once
// The small mod the document-feature tests share: the pipeline fixture over the rules under
// tests/fixtures/doc_features/rules (buildings with subtypes and localisation, traits, enums,
// aliases, scopes and a link), with the scope registry a rules-guided walk needs.
#include <memory>

#include "game/scope_registry.hpp"
#include "pipeline_fixture.hpp"

namespace qelvok::analysis::testing {

struct DocFeaturesFixture : PipelineFixture {
  std::shared_ptr<const game::ScopeRegistry> scopes;

  DocFeaturesFixture() : PipelineFixture("tests/fixtures/doc_features/rules") {
    scopes = std::make_shared<const game::ScopeRegistry>(game::scope_registry::build(rules->scopes, rules->links));
  }

  validation::ValidationInputs inputs() const {
    auto in = PipelineFixture::inputs();
    in.scopes = scopes;
    in.game = 9;  // custom
    return in;
  }
};

}  // namespace qelvok::analysis::testing
