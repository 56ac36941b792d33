# The back end's folders and the folders each one uses. A lower layer never names a higher one.
tickreel_module(base)
tickreel_module(json DEPS base)
tickreel_module(platform DEPS base LIBS X11)
tickreel_module(state DEPS base json platform)
tickreel_module(runelite DEPS base json state platform)
tickreel_module(capture DEPS base json state platform)
tickreel_module(buffer DEPS base json state platform)
tickreel_module(intake DEPS base json state platform runelite)
tickreel_module(server DEPS base json state buffer intake capture)
tickreel_module(app DEPS base json state platform runelite buffer capture intake server)

# The game tables under data/ are compiled into the intake module.
include(cmake/embed_data.cmake)
tickreel_embed_data(tickreel_intake)
