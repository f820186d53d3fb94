// Every screen's items, in order, built from the settings and the world.
#include "bike/bike_model.h"
#include "data/config.h"
#include "race/series.h"
#include "menu/menu_parts.h"

#include <cstdio>
#include <initializer_list>

namespace {

// Appends items to the page in the order a screen's function calls its helpers; items are known
// only by their place on the page, so the selection, the rectangles and the key handling all refer
// to these indices.
struct PageBuilder {
    MenuPage* page;

    MenuItem& add(ItemKind kind, const char* label)
    {
        // Once the page holds menu_item_capacity items, add keeps overwriting the last slot
        // instead of growing, so count never passes 64 and a 65th item replaces the 64th.
        MenuItem& item = page->items[page->count < menu_item_capacity ? page->count++ : menu_item_capacity - 1];
        // Clears whatever an earlier item left in the slot: note empty, absent false, pointers
        // null, action_none and effect_none.
        item = MenuItem{};
        item.kind = kind;
        item.label = label;
        // Row and column -1 let drawing place the item by its index: row index % rows_per_column,
        // column index / rows_per_column; with 12 rows, index 13 stands in row 1 of column 1.
        item.row = item.column = -1;
        return item;
    }
    void button(const char* label, ItemAction action, int32_t target = 0)
    {
        MenuItem& item = add(item_button, label);
        item.action = action;
        item.target = target;
    }
    void open(const char* label, int32_t screen) { button(label, action_open, screen); }
    // The list's chosen pointer is the setting's own index, so cycling the item and drawing its
    // value both work on the setting itself; a chooser title makes activation open the list
    // chooser instead of cycling.
    void choice(ChoiceSetting* setting, ItemEffect effect = effect_none, const char* chooser = nullptr)
    {
        MenuItem& item = add(item_choice, setting->label);
        item.choice = setting;
        item.list = {setting->entries, setting->count, &setting->index};
        item.effect = effect;
        item.chooser_title = chooser;
    }
    // Returns the item so a screen can give it an effect afterwards, as the multiplayer screen
    // does for its server history.
    MenuItem& list(const char* label, const MenuList& list, const char* chooser)
    {
        MenuItem& item = add(item_choice, label);
        item.list = list;
        item.chooser_title = chooser;
        return item;
    }
    // Returns the item so a screen can write a note beside the value, as the suspension screen
    // does.
    MenuItem& numeric(NumericSetting* setting, ItemEffect effect = effect_none)
    {
        MenuItem& item = add(item_numeric, setting->label);
        item.numeric = setting;
        item.effect = effect;
        return item;
    }
    void text(TextSetting* setting, ItemEffect effect = effect_none)
    {
        MenuItem& item = add(item_text, setting->label);
        item.text = setting;
        item.effect = effect;
    }
    void binding(BindingSetting* setting)
    {
        MenuItem& item = add(item_binding, setting->label);
        item.binding = setting;
    }
    // Prev Page, the page's entries of the list in two columns of ten,
    // Next Page, all under the items before them.
    void paged(const MenuList& list, int32_t page_number)
    {
        // first_row is the index Prev Page gets, and under a list layout of 64 rows that index is
        // also its row; in playback, Back and the mode choice take indices 0 and 1, so Prev Page
        // is row 2, the entries rows 3 to 12 and Next Page row 13.
        const int32_t first_row = page->count, half = list_page_size / 2;
        button("Prev Page", action_prev_page);
        for (int32_t i = 0; i < list_page_size; i++) {
            // Page 1 holds entries 20 to 39; a place past the list's end, or one from a negative
            // page, is absent with an empty label, so drawing skips it and the item count stays
            // the same on every page.
            const int32_t entry = page_number * list_page_size + i;
            const bool present = entry >= 0 && entry < list.count;
            MenuItem& item = add(item_entry, present ? list.entries[entry] : "");
            item.entry = entry;
            item.absent = !present;
            // Places 0 to 9 fill column 0 and places 10 to 19 column 1, side by side on the same
            // ten rows.
            item.row = first_row + 1 + i % half;
            item.column = i / half;
        }
        button("Next Page", action_next_page);
        // Only the row is set: Next Page's column comes from its index over rows_per_column, which
        // is 0 while that index is below list_rows.
        page->items[page->count - 1].row = first_row + 1 + half;
    }
};

// Screens with settings: a title line, then the items in columns.
PageLayout settings_layout(int32_t rows, float column_width, float label_width)
{
    // The first row stands below the title: the title box's border and line, item_border + 1, plus
    // one item_spacing, 0.125 + 1 + 1.375 = 2.5 lines; value_width 8 and slider_length 6 are
    // defaults a screen may override.
    return {item_border + 1 + item_spacing, 1, rows, column_width, label_width, 8, 6};
}

// Paged screens stand in one column, their entries placed by paged().
constexpr int32_t list_rows = 64;

void main_menu(PageBuilder& b)
{
    b.open("New Race", menu_new_race);
    b.open("Playback Race", menu_playback);
    b.open("Points Series", menu_series_list);
    b.open("Time Trial", menu_time_trial);
    b.open("Multiplayer", menu_multiplayer);
    b.open("Bike Setup", menu_bike_setup);
    b.open("Graphics/Sound Setup", menu_graphics);
    b.open("Customize Controls", menu_controls);
    b.open("Quit", menu_quit);
    // No title, and nine rows to a column so all nine buttons stand in one column.
    b.page->layout = {4.5f, 1.5f, 9, 0, title_width, 0, 0};
}

void new_race(PageBuilder& b, const MenuWorld& world)
{
    b.page->title = "New Race";
    b.open("Back to Main Menu", menu_main);
    b.button("Start", action_start_race);
    // The core's track catalogue; the chooser title makes activation open the list chooser.
    b.list("Track", world.tracks, "Choose Track");
    b.choice(&config.record);
    b.choice(&config.skill);
    b.numeric(&config.minutes);
    b.numeric(&config.laps);
    for (ChoiceSetting& slot : config.slot)
        b.choice(&slot);
    // Sixteen rows to a column: items past index 15, from the later slot choices on, go to a
    // second column 14.25 units along.
    b.page->layout = settings_layout(16, 14.25f, 4.5f);
    b.page->layout.value_width = 7.5f;
    b.page->layout.slider_length = 3;
}

void list_chooser(PageBuilder& b, const Menu& m)
{
    // Title, list and page all come from the Menu's chooser fields, so the screen shows whatever
    // those hold; with a count of 0 every entry place is absent.
    b.page->title = m.chooser_title;
    // Cancel takes index 0, so the paged rows start at row 1.
    b.button("Cancel", action_chooser_cancel);
    b.paged(m.chooser_list, m.chooser_page);
    b.page->layout = settings_layout(list_rows, 21, 20);
}

void playback(PageBuilder& b, const Menu& m)
{
    b.page->title = "Playback Race";
    b.open("Back to Main Menu", menu_main);
    b.choice(&config.playback_mode);
    // The page number is the Menu's own demo_page, kept apart from the chooser's and the series
    // list's pages.
    b.paged(m.world.demos, m.demo_page);
    b.page->layout = settings_layout(list_rows, 21, 15);
}

void series_list(PageBuilder& b, const Menu& m)
{
    b.page->title = "Points Series";
    b.open("Back to Main Menu", menu_main);
    b.paged(m.world.series, m.series_page);
    b.page->layout = settings_layout(list_rows, 21, 20);
}

void series_table(PageBuilder& b, const Menu& m)
{
    // Without a selected series the title falls back to a fixed text, and draw_menu draws no
    // table.
    b.page->title = m.world.series_table ? m.world.series_table->heading.c_str() : "Points Series";
    // Two rows to a column put these four buttons in a 2 by 2 block (Back and Enter, then Practice
    // and Reset), and draw_menu starts the table two rows down.
    b.open("Back to Points Series List", menu_series_list);
    b.button("Enter Next Event", action_enter_event);
    b.button("Practice Next Event", action_practice_event);
    b.button("Reset Points", action_reset_points);
    // The items stand in two short columns above the table.
    b.page->layout = {item_border + 1 + item_spacing, 1, 2, 16, 14, 0, 0};
}

void time_trial(PageBuilder& b, const MenuWorld& world)
{
    b.page->title = "Time Trial";
    b.open("Back to Main Menu", menu_main);
    b.button("Start", action_start_trial);
    b.list("Track", world.tracks, "Choose Track");
    b.numeric(&config.ghost_fade_distance);
    b.choice(&config.time_trial_abort);
    b.page->layout = settings_layout(12, 21, 15);
}

void bike_setup(PageBuilder& b)
{
    b.page->title = "Bike Setup";
    b.open("Back to Main Menu", menu_main);
    b.open("Suspension and Gearing", menu_suspension);
    b.open("Advanced Stability Setup", menu_stability);
    // The bike choice has its own effect because changing it also changes the graphics catalogue
    // the texture choices below draw from.
    b.choice(&config.bike, effect_bike_choice);
    b.text(&config.name, effect_rider_info);
    b.text(&config.number, effect_rider_info);
    b.choice(&config.rider_texture, effect_rider_info, "Choose Riding Gear");
    b.choice(&config.head_texture, effect_rider_info, "Choose Helmet");
    b.choice(&config.bike_texture, effect_rider_info, "Choose Bike Graphics");
    b.choice(&config.wheel_texture, effect_rider_info, "Choose Wheel Graphics");
    // The stability value takes effect_stability, which changes the preset only when its whole
    // number changes; the numerics and choices after it apply to the viewed bike.
    b.numeric(&config.stability, effect_stability);
    for (NumericSetting* s : {&config.auto_clutch_rpms, &config.brake_torque, &config.rear_brake_torque,
                              &config.max_dab_speed})
        b.numeric(s, effect_bike);
    for (ChoiceSetting* s : {&config.arcade, &config.front_brake, &config.rear_brake, &config.stop_wheelies,
                             &config.auto_shift, &config.auto_dab, &config.sticky_dab, &config.reverse_steering,
                             &config.lean_indicator})
        b.choice(s, effect_bike);
    // 24 items in 12 rows: indices 0 to 11 (Back to auto clutch rpms) fill column 0 and brake
    // torque onwards column 1.
    b.page->layout = settings_layout(12, 21, 10.5f);
    b.page->layout.slider_length = 3;
}

void suspension(PageBuilder& b, const MenuWorld& world)
{
    b.page->title = "Suspension and Gearing";
    b.open("Back to Bike Setup Menu", menu_bike_setup);
    const BikeModel* model = world.viewed_model;
    // A note is written only when there is a viewed model and a display function; the value is
    // passed scaled by 0.01, so an adjustment of 50 reaches the function as 0.5.
    auto shown = [&](NumericSetting* s, const char* format, float (*display)(const BikeModel*, float)) {
        MenuItem& item = b.numeric(s, effect_bike);
        if (model && display)
            snprintf(item.note, sizeof item.note, format, double(display(model, float(s->value * 0.01))));
    };
    shown(&config.fork_compression_adjustment, "", nullptr);
    shown(&config.fork_rebound_adjustment, "", nullptr);
    shown(&config.fork_spring_rate_adjustment, "%.3f kg/mm", display_fork_spring_rate);
    shown(&config.fork_preload_adjustment, "%.2f mm", display_fork_preload);
    shown(&config.fork_oil_level_adjustment, "%.2f mm", display_fork_air_gap);
    shown(&config.shock_compression_adjustment, "", nullptr);
    shown(&config.shock_rebound_adjustment, "", nullptr);
    shown(&config.shock_spring_rate_adjustment, "%.2f kg/mm", display_shock_spring_rate);
    shown(&config.shock_preload_adjustment, "%.2f mm", display_shock_preload);
    // The sprockets' adjustments are whole teeth on the model's own.
    MenuItem& front = b.numeric(&config.front_sprocket_adjustment, effect_bike);
    MenuItem& rear = b.numeric(&config.rear_sprocket_adjustment, effect_bike);
    if (model) {
        snprintf(front.note, sizeof front.note, "%.2f teeth",
                 double(model->front_sprocket + float(config.front_sprocket_adjustment.value)));
        snprintf(rear.note, sizeof rear.note, "%.2f teeth",
                 double(model->rear_sprocket + float(config.rear_sprocket_adjustment.value)));
    }
    for (NumericSetting* s : {&config.rider_yspring, &config.rider_ydamping, &config.rider_zspring,
                              &config.rider_zdamping, &config.rider_mass_distribution})
        b.numeric(s, effect_bike);
    // Back, nine suspension values, two sprockets and five rider values make 17 items, exactly one
    // column of 17 rows.
    b.page->layout = settings_layout(17, 40, 13);
}

void stability(PageBuilder& b)
{
    b.page->title = "Advanced Stability Setup";
    b.open("Back to Bike Setup Menu", menu_bike_setup);
    for (NumericSetting* s : {&config.leveling, &config.roll_damping, &config.roll_limit_angle,
                              &config.roll_limit_factor, &config.steering_damping, &config.steering_strength,
                              &config.max_steering_force, &config.direct_steering, &config.slow_damping_speed,
                              &config.slow_damping_factor, &config.land_damping_falloff,
                              &config.land_damping_factor})
        b.numeric(s, effect_bike);
    // Back and twelve values fill one column of 13 rows.
    b.page->layout = settings_layout(13, 40, 15);
}

void controls(PageBuilder& b)
{
    b.page->title = "Customize Controls";
    b.open("Back to Main Menu", menu_main);
    // Back, 21 bindings and Game Controller make 23 items: column 0 takes indices 0 to 11, and
    // Game Controller, index 22, ends column 1 in row 10.
    for (BindingSetting* s : {&config.throttle_key, &config.front_brake_key, &config.rear_brake_key,
                              &config.left_key, &config.right_key, &config.clutch_key, &config.upshift_key,
                              &config.downshift_key, &config.dab_key, &config.back_up_key,
                              &config.lean_forward_key, &config.lean_backward_key, &config.pause_key,
                              &config.step_key, &config.rewind_key, &config.skip_key, &config.prev_key,
                              &config.next_key, &config.console_key, &config.screenshot_key, &config.reset_key})
        b.binding(s);
    b.open("Game Controller", menu_controller);
    b.page->layout = settings_layout(12, 21, 8);
    b.page->layout.value_width = 11;
}

// The game controller's bindings, beside the keyboard's.
void controller(PageBuilder& b)
{
    b.page->title = "Game Controller";
    b.open("Back to Customize Controls", menu_controls);
    for (BindingSetting* s : {&config.throttle_pad, &config.front_brake_pad, &config.rear_brake_pad,
                              &config.left_pad, &config.right_pad, &config.clutch_pad, &config.upshift_pad,
                              &config.downshift_pad, &config.dab_pad, &config.back_up_pad,
                              &config.lean_forward_pad, &config.lean_backward_pad, &config.camera_pad,
                              &config.menu_pad, &config.reset_pad})
        b.binding(s);
    // Back and fifteen pad bindings fill one 16-row column; the wide value box leaves room for
    // axis names with their direction.
    b.page->layout = settings_layout(16, 40, 14);
    b.page->layout.value_width = 24;
}

void graphics(PageBuilder& b, const MenuWorld& world)
{
    b.page->title = "Graphics/Sound Setup";
    b.open("Back to Main Menu", menu_main);
    b.choice(&config.video_mode);
    b.button("Switch To Selected Mode Now", action_switch_video);
    b.numeric(&config.ground_detail);
    b.numeric(&config.ground_texture_detail);
    b.choice(&config.ground_texture_dim);
    // choice returns nothing, so the new item is reached as the page's last; the note shows
    // whether the driver offers the feature beside the setting.
    auto detected = [&](ChoiceSetting* s, bool found) {
        b.choice(s);
        MenuItem& item = b.page->items[b.page->count - 1];
        snprintf(item.note, sizeof item.note, "%s", found ? "Detected" : "Not Detected");
    };
    detected(&config.ground_mipmaps, world.have_mipmaps);
    detected(&config.use_fbo, world.have_fbo);
    detected(&config.use_shader, world.have_shaders);
    b.numeric(&config.model_detail);
    b.numeric(&config.model_texture_detail);
    b.numeric(&config.roost_density, effect_roost);
    b.choice(&config.lens_flare);
    b.choice(&config.hide_rider);
    b.choice(&config.rigid_camera);
    b.numeric(&config.fov);
    b.numeric(&config.first_person_height);
    b.numeric(&config.first_person_angle);
    b.numeric(&config.volume);
    // The nineteen items fill one column of 19 rows.
    b.page->layout = settings_layout(19, 40, 13);
    b.page->layout.value_width = 9;
    b.page->layout.slider_length = 8;
}

void multiplayer(PageBuilder& b, const MenuWorld& world)
{
    b.page->title = "Multiplayer";
    b.open("Back to Main Menu", menu_main);
    b.text(&config.server_name);
    // The history item appears only when there are servers, and the password only when the core
    // gives one, so the indices of Connect and Request Restart shift with both.
    if (world.servers.count > 0)
        b.list("Recent Servers", world.servers, "Recent Servers").effect = effect_server;
    if (world.password)
        b.text(world.password);
    b.button(world.connected ? "Disconnect" : "Connect", action_connect);
    b.button("Request Restart", action_request_restart);
    // Four to six items, always within the 6 rows of one column.
    b.page->layout = settings_layout(6, 40, 13);
    b.page->layout.value_width = 20;
}

} // namespace

void build_page(const Menu& m, MenuPage* page)
{
    // The caller's page is not cleared, so title and count are set here on every call; the default
    // layout stands for screens that set none.
    page->title = nullptr;
    page->count = 0;
    page->layout = settings_layout(20, 21, 15);
    PageBuilder b{page};
    // menu_closed, the quit screen and the chat console fall to the default and leave an empty
    // page.
    switch (m.screen) {
    case menu_main:
        main_menu(b);
        break;
    case menu_new_race:
        new_race(b, m.world);
        break;
    case menu_list:
        list_chooser(b, m);
        break;
    case menu_playback:
        playback(b, m);
        break;
    case menu_series_list:
        series_list(b, m);
        break;
    case menu_series_table:
        series_table(b, m);
        break;
    case menu_time_trial:
        time_trial(b, m.world);
        break;
    case menu_bike_setup:
        bike_setup(b);
        break;
    case menu_suspension:
        suspension(b, m.world);
        break;
    case menu_stability:
        stability(b);
        break;
    case menu_controls:
        controls(b);
        break;
    case menu_controller:
        controller(b);
        break;
    case menu_graphics:
        graphics(b, m.world);
        break;
    case menu_multiplayer:
        multiplayer(b, m.world);
        break;
    default: // the quit screen and the chat console have no items
        break;
    }
}
