# The rooms in the order a photo flows down through them, each with the
# rooms it may include and link. Only downwards: a room names rooms listed
# before it. The build links exactly these, and CheckLayers.cmake fails the
# build on an include outside them.
set(LEDPHOTO_ROOMS platform imageprocess caldata camera detect grid measure processor app tools bench fuzz)
set(LEDPHOTO_DEPS_platform "")
set(LEDPHOTO_DEPS_imageprocess platform)
set(LEDPHOTO_DEPS_caldata platform)
set(LEDPHOTO_DEPS_camera imageprocess platform)
set(LEDPHOTO_DEPS_detect imageprocess platform)
set(LEDPHOTO_DEPS_grid imageprocess platform)
set(LEDPHOTO_DEPS_measure imageprocess platform)
set(LEDPHOTO_DEPS_processor detect grid measure imageprocess platform)
set(LEDPHOTO_DEPS_app processor camera caldata imageprocess platform)
set(LEDPHOTO_DEPS_tools app processor camera caldata detect grid measure imageprocess platform)
set(LEDPHOTO_DEPS_bench tools app processor camera caldata detect grid measure imageprocess platform)
set(LEDPHOTO_DEPS_fuzz tools app processor camera caldata detect grid measure imageprocess platform)
