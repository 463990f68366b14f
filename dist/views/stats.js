// Writing statistics and goals: today's words and writing time, the streak of writing days,
// the totals, this week and this month as bar charts drawn in the page, and word-count goals
// with their progress. The editor feeds the statistics through record_writing on every save.
import { call, attempt } from '../lib/bridge.js';
import { el, svg, clear, words } from '../lib/dom.js';
import { confirmDialog, formDialog } from '../lib/dialog.js';

export const GOAL_TYPES = [['daily', '每日'], ['weekly', '每周'], ['monthly', '每月'], ['custom', '自定义时段']];
const goalTypeText = (t) => (GOAL_TYPES.find(([v]) => v === t) || [t, t])[1];
const WEEKDAYS = ['一', '二', '三', '四', '五', '六', '日'];

// Local date as the statistics store it.
export function localDate(d = new Date()) {
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

function minutes(seconds) {
  const m = Math.round((seconds || 0) / 60);
  return m < 60 ? `${m} 分钟` : `${Math.floor(m / 60)} 小时 ${m % 60} 分钟`;
}

// A bar chart as SVG nodes: one bar per entry, its words above, its label below.
function barChart(entries, { label, height = 160, highlight } = {}) {
  const width = Math.max(280, entries.length * 26);
  const top = 18; const bottom = 22;
  const max = Math.max(1, ...entries.map((e) => e.words));
  const slot = width / entries.length;
  const barWidth = Math.min(28, slot * 0.7);
  const chart = svg('svg', { class: 'chart', viewBox: `0 0 ${width} ${height}`, role: 'img', 'aria-label': label });
  entries.forEach((e, i) => {
    const h = Math.round(((height - top - bottom) * Math.max(0, e.words)) / max);
    const x = i * slot + (slot - barWidth) / 2;
    const y = height - bottom - h;
    chart.append(svg('rect', { x, y, width: barWidth, height: Math.max(h, e.words > 0 ? 1 : 0), rx: 2, class: e.date === highlight ? 'bar today' : 'bar' },
      svg('title', {}, `${e.date}：${e.words} 字`)));
    if (e.words) chart.append(svg('text', { x: x + barWidth / 2, y: y - 4, class: 'bar-value' }, String(e.words)));
    chart.append(svg('text', { x: x + barWidth / 2, y: height - 6, class: 'bar-label' }, e.label));
  });
  return chart;
}

export default {
  id: 'stats',
  title: '写作统计',
  nav: true,

  mount(root) {
    this.cards = el('div', { class: 'stat-cards', id: 'stat-cards' });
    this.week = el('div', { class: 'card chart-card' });
    this.month = el('div', { class: 'card chart-card' });
    this.goals = el('div', { class: 'goals', id: 'goals' });
    root.append(
      el('div', { class: 'toolbar' }, el('h2', {}, '写作统计'),
        el('button', { onclick: () => this.load() }, '刷新'),
        el('button', { class: 'primary', id: 'new-goal', onclick: () => this.editGoal(null) }, '新建目标')),
      this.cards,
      el('div', { class: 'charts' }, this.week, this.month),
      el('h3', { class: 'section-title' }, '写作目标'),
      this.goals);
  },

  show() {
    return this.load();
  },

  async load() {
    const all = await attempt(() => Promise.all([
      call('get_total_stats', {}, { quiet: true }),
      call('get_weekly_stats', {}, { quiet: true }),
      call('get_monthly_stats', {}, { quiet: true }),
      call('get_statistics', {}, { quiet: true }),
      call('get_goals', {}, { quiet: true }),
    ]).catch((err) => { throw new Error(`读取写作统计失败：${err.message}`); }));
    if (!all) { this.cards.dataset.state = 'failed'; return; }
    const [total, week, month, rows, goals] = all;
    this.today = localDate();
    this.renderCards(total);
    this.renderWeek(week);
    this.renderMonth(month);
    await this.renderGoals(goals, { total, week, month, rows });
    this.cards.dataset.state = 'loaded';
  },

  renderCards(t) {
    const card = (name, value, note) => el('div', { class: 'card stat', dataset: { stat: name } },
      el('span', { class: 'stat-value' }, value), el('span', { class: 'meta' }, note));
    clear(this.cards).append(
      card('today', words(t.today_words), `今日 · ${minutes(t.today_duration)}`),
      card('streak', `${t.streak} 天`, '连续写作'),
      card('total', words(t.total_words), '累计字数'),
      card('days', `${t.total_days} 天`, '写作天数'));
  },

  renderWeek(week) {
    const sum = week.reduce((n, e) => n + e.words, 0);
    clear(this.week).append(
      el('div', { class: 'chart-head' }, el('strong', {}, '本周'), el('span', { class: 'meta' }, `共 ${words(sum)}`)),
      barChart(week.map((e, i) => ({ ...e, label: `周${WEEKDAYS[i]}` })), { label: '本周每日字数', highlight: this.today }));
  },

  // The month's stored days, with the days without writing filled in as zero.
  renderMonth(rows) {
    const now = new Date();
    const prefix = this.today.slice(0, 8);
    const days = new Date(now.getFullYear(), now.getMonth() + 1, 0).getDate();
    const byDate = new Map(rows.filter((r) => r.date.startsWith(prefix)).map((r) => [r.date, r.words]));
    const entries = [];
    for (let d = 1; d <= days; d += 1) {
      const date = `${prefix}${String(d).padStart(2, '0')}`;
      entries.push({ date, words: byDate.get(date) || 0, label: d === 1 || d % 5 === 0 ? String(d) : '' });
    }
    const sum = entries.reduce((n, e) => n + e.words, 0);
    clear(this.month).append(
      el('div', { class: 'chart-head' }, el('strong', {}, `${now.getMonth() + 1} 月`), el('span', { class: 'meta' }, `共 ${words(sum)}`)),
      barChart(entries, { label: '本月每日字数', highlight: this.today }));
  },

  // A goal's progress from the statistics; the stored progress follows it.
  progress(goal, { total, week, month, rows }) {
    switch (goal.type) {
      case 'daily': return total.today_words;
      case 'weekly': return week.reduce((n, e) => n + e.words, 0);
      case 'monthly': return month.filter((r) => r.date.startsWith(this.today.slice(0, 8))).reduce((n, r) => n + r.words, 0);
      default:
        return rows.filter((r) => r.date >= goal.startDate && (!goal.endDate || r.date <= goal.endDate))
          .reduce((n, r) => n + r.word_count, 0);
    }
  },

  async renderGoals(goals, stats) {
    clear(this.goals);
    if (!goals.length) this.goals.append(el('p', { class: 'empty' }, '还没有写作目标。设一个每日目标，坚持写下去吧。'));
    for (const goal of goals) {
      const current = this.progress(goal, stats);
      if (current !== goal.currentWords) {
        attempt(() => call('update_goal', { id: goal.id, data: { currentWords: current } }));
      }
      const pct = goal.targetWords > 0 ? Math.min(100, Math.floor((current * 100) / goal.targetWords)) : 0;
      const done = goal.targetWords > 0 && current >= goal.targetWords;
      const span = goal.type === 'custom' ? `${goal.startDate} 至 ${goal.endDate || '不限'}` : `自 ${goal.startDate}`;
      this.goals.append(el('div', { class: `card goal${done ? ' done' : ''}`, dataset: { goalId: goal.id } },
        el('div', { class: 'goal-head' },
          el('strong', {}, `${goalTypeText(goal.type)}目标`),
          el('span', { class: 'meta' }, span),
          el('span', { class: 'goal-figure' }, `${current} / ${goal.targetWords} 字${done ? ' · 已完成' : ''}`),
          el('button', { class: 'link', dataset: { action: 'edit' }, onclick: () => this.editGoal(goal) }, '修改'),
          el('button', { class: 'link danger', dataset: { action: 'delete' }, onclick: () => this.removeGoal(goal) }, '删除')),
        el('div', { class: 'progress', role: 'progressbar', 'aria-valuenow': pct, 'aria-valuemin': 0, 'aria-valuemax': 100 },
          el('div', { class: 'progress-fill', style: `width: ${pct}%` }))));
    }
  },

  async editGoal(goal) {
    const fields = goal
      ? [{ name: 'targetWords', label: '目标字数', type: 'number', min: 1, step: 100, value: goal.targetWords }]
      : [
        { name: 'type', label: '类型', type: 'select', options: GOAL_TYPES, value: 'daily' },
        { name: 'targetWords', label: '目标字数', type: 'number', min: 1, step: 100, value: 2000 },
        { name: 'startDate', label: '开始日期', type: 'date', value: localDate() },
        { name: 'endDate', label: '结束日期', type: 'date', value: '', hint: '仅自定义时段需要，可留空' },
      ];
    const saved = await formDialog({
      title: goal ? `修改${goalTypeText(goal.type)}目标` : '新建写作目标',
      fields,
      validate: (v) => {
        if (!(Number.isSafeInteger(v.targetWords) && v.targetWords > 0)) return '目标字数应为正整数';
        if (!goal && !/^\d{4}-\d{2}-\d{2}$/.test(v.startDate)) return '请选择开始日期';
        if (!goal && v.endDate && v.endDate < v.startDate) return '结束日期不能早于开始日期';
        return null;
      },
      submit: (v) => (goal
        ? call('update_goal', { id: goal.id, data: { targetWords: v.targetWords } }, { quiet: true })
        : call('create_goal', { goal: { type: v.type, targetWords: v.targetWords, startDate: v.startDate, ...(v.type === 'custom' && v.endDate ? { endDate: v.endDate } : {}) } }, { quiet: true })),
    });
    if (saved !== null) await this.load();
  },

  async removeGoal(goal) {
    if (!(await confirmDialog({ title: '删除目标', danger: true, ok: '删除', message: `确定删除这个${goalTypeText(goal.type)}目标吗？` }))) return;
    if (await attempt(() => call('delete_goal', { id: goal.id })) !== undefined) await this.load();
  },
};
