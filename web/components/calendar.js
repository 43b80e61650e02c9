// A month grid for picking one drawing date. Dates stay YYYY-MM-DD texts throughout,
// so no time zone can move a day.
import { MONTHS, longDate } from "../format.js";

const { ref, computed, watch } = Vue;

const WEEKDAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"];
const FALLBACK_MONTH = { year: 2026, month: 1 };

export function iso(year, month, day) {
    return `${String(year).padStart(4, "0")}-${String(month).padStart(2, "0")}-${String(day).padStart(2, "0")}`;
}

function monthOf(date) {
    return { year: Number(date.slice(0, 4)), month: Number(date.slice(5, 7)) };
}

function monthIndex({ year, month }) {
    return year * 12 + (month - 1);
}

function daysIn({ year, month }) {
    if (month === 2) return year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0) ? 29 : 28;
    return [4, 6, 9, 11].includes(month) ? 30 : 31;
}

// Weekday of the 1st, Monday = 0 (Sakamoto's method, plain integer arithmetic).
function firstWeekday({ year, month }) {
    const shifts = [0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4];
    const y = month < 3 ? year - 1 : year;
    const sunday0 = (y + Math.floor(y / 4) - Math.floor(y / 100) + Math.floor(y / 400) + shifts[month - 1] + 1) % 7;
    return (sunday0 + 6) % 7;
}

export const DrawingCalendar = {
    props: {
        name: String,
        label: String,
        drawings: { type: Array, default: () => [] },
        picked: String,
        start: String,
        end: String,
        min: String,
    },
    emits: ["pick"],
    setup(props, { emit }) {
        const oldest = computed(() => props.drawings[0]?.draw_date);
        const newest = computed(() => props.drawings[props.drawings.length - 1]?.draw_date);
        const dates = computed(() => new Set(props.drawings.map((drawing) => drawing.draw_date)));

        const opening = () => {
            if (props.picked) return monthOf(props.picked);
            if (newest.value) return monthOf(newest.value);
            return { ...FALLBACK_MONTH };
        };
        const shown = ref(opening());
        watch(() => props.drawings, () => {
            shown.value = opening();
        });
        watch(() => props.min, (min) => {
            if (min && !props.picked && monthIndex(monthOf(min)) > monthIndex(shown.value)) {
                shown.value = monthOf(min);
            }
        });

        const step = (months) => {
            const index = monthIndex(shown.value) + months;
            shown.value = { year: Math.floor(index / 12), month: (index % 12) + 1 };
        };
        const goTo = (date) => {
            if (date) shown.value = monthOf(date);
        };
        const canGoBack = computed(() => Boolean(oldest.value) && monthIndex(monthOf(oldest.value)) < monthIndex(shown.value));
        const canGoForward = computed(() => Boolean(newest.value) && monthIndex(shown.value) < monthIndex(monthOf(newest.value)));

        const blanks = computed(() => firstWeekday(shown.value));
        const days = computed(() => {
            const { year, month } = shown.value;
            const otherEnd = [props.start, props.end].find((date) => date && date !== props.picked);
            return Array.from({ length: daysIn(shown.value) }, (_, i) => {
                const date = iso(year, month, i + 1);
                return {
                    day: i + 1,
                    date,
                    pickable: dates.value.has(date) && (!props.min || date >= props.min),
                    picked: date === props.picked,
                    otherEnd: date === otherEnd,
                    between: Boolean(props.start && props.end) && date > props.start && date < props.end,
                };
            });
        });
        const title = computed(() => `${MONTHS[shown.value.month - 1]} ${shown.value.year}`);

        const pick = (day) => {
            if (day.pickable) emit("pick", day.date);
        };
        return {
            WEEKDAYS, oldest, newest, shown, step, goTo, canGoBack, canGoForward, blanks, days, title,
            pick, longDate,
        };
    },
    template: `
      <div :id="name" class="calendar">
        <div class="calendar-head">
          <span class="calendar-label">{{ label }}</span>
          <span class="calendar-picked" :class="{ muted: !picked }">{{ picked ? longDate(picked) : "Not chosen yet" }}</span>
        </div>
        <div class="calendar-nav">
          <button type="button" class="icon-button" aria-label="Oldest drawing's month" :disabled="!canGoBack" @click="goTo(oldest)">«</button>
          <button type="button" class="icon-button" aria-label="Previous month" :disabled="!canGoBack" @click="step(-1)">‹</button>
          <span class="calendar-title">{{ title }}</span>
          <button type="button" class="icon-button" aria-label="Next month" :disabled="!canGoForward" @click="step(1)">›</button>
          <button type="button" class="icon-button" aria-label="Newest drawing's month" :disabled="!canGoForward" @click="goTo(newest)">»</button>
        </div>
        <div class="calendar-grid">
          <span v-for="weekday in WEEKDAYS" :key="weekday" class="weekday">{{ weekday }}</span>
          <span v-for="n in blanks" :key="'blank' + n" class="blank"></span>
          <button v-for="day in days" :key="day.date" type="button" class="day" :data-date="day.date"
                  :disabled="!day.pickable" :aria-pressed="day.picked"
                  :class="{ drawing: day.pickable, picked: day.picked, 'other-end': day.otherEnd, between: day.between }"
                  @click="pick(day)">{{ day.day }}</button>
        </div>
      </div>`,
};
