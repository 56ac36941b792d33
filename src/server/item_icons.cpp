/*
 * Serves one item picture per request as a PNG that the client may cache for a day, or an empty
 * 404.
 */
#include "server/item_icons.h"

#include "server/answer.h"

namespace tickreel::server {

void add_item_icon_route(RouteTable& table, std::shared_ptr<const state::AppState> state, std::shared_ptr<JobPool> jobs,
                         std::shared_ptr<itemicons::ItemPictureState> pictures) {
    table.get("/icons/item/{file}", [state, jobs, pictures](const Call& call, httplib::Response& response) {
        if (!pictures) return answer_empty(response, 404);
        const bool enabled = state::read_settings(*state).item_pictures;
        // The job holds its own copy of the file name and a share of `pictures`, so it doesn't
        // lean on the call's data.
        auto picture = jobs->run([pictures, file = std::string(call.param("file")), enabled] {
            return pictures->serve_item_icon(file, enabled);
        });
        if (!picture || !*picture) return answer_empty(response, 404);
        response.status = 200;
        response.set_header("Cache-Control", "max-age=86400");
        response.set_content(std::move(**picture), "image/png");
    });
}

}  // namespace tickreel::server
