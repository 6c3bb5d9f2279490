# What CI's stages are made of, each file sourcing what it needs: sourced
# by .ci/run from the top of the checkout.
# shellcheck shell=bash
# shellcheck source=release/record.sh
. release/record.sh
# shellcheck source=.ci/builds.sh
. .ci/builds.sh
# shellcheck source=.ci/cross.sh
. .ci/cross.sh
# shellcheck source=.ci/stops.sh
. .ci/stops.sh
# shellcheck source=.ci/hostile.sh
. .ci/hostile.sh
# shellcheck source=.ci/distributions.sh
. .ci/distributions.sh
