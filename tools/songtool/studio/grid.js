// The tracker grid, drawn on a canvas for the rows in view only: a 16-channel pattern of 255
// rows is thousands of cells, too many to be elements of their own.

const font = '13px monospace';
export const rowHeight = 18;
const headerHeight = 22;

// The columns of the grid: per channel its note columns and then its command columns.
export function layout(song, charWidth) {
  const columns = [];
  let x = 5 * charWidth;  // the row numbers
  song.channels.forEach((channel, c) => {
    const start = x;
    for (let i = 0; i < channel.noteColumns; ++i) {
      columns.push({ channel: c, command: false, column: i, x, width: 4 * charWidth });
      x += 4 * charWidth;
    }
    for (let i = 0; i < channel.lanes; ++i) {
      columns.push({ channel: c, command: true, column: i, x, width: 6 * charWidth });
      x += 6 * charWidth;
    }
    x += charWidth;
    channel.x = start;
    channel.width = x - start;
  });
  return { columns, width: x };
}

export function drawGrid(ctx, view) {
  const { song, pattern, cursor, playing, scrollTop, scrollLeft, width, height, layout: lay } =
    view;
  const rpb = Math.max(1, song.rowsPerBeat);
  const cells = song.patterns[pattern];
  ctx.font = font;
  ctx.textBaseline = 'middle';
  ctx.fillStyle = '#15171c';
  ctx.fillRect(0, 0, width, height);
  const first = Math.max(0, Math.floor(scrollTop / rowHeight));
  const last = Math.min(cells.rows - 1, Math.floor((scrollTop + height - headerHeight) / rowHeight));
  ctx.save();
  ctx.translate(-scrollLeft, 0);
  for (let row = first; row <= last; ++row) {
    const y = headerHeight + row * rowHeight - scrollTop;
    if (row === playing) ctx.fillStyle = '#3a3320';
    else if (row % (rpb * 4) === 0) ctx.fillStyle = '#263041';
    else if (row % rpb === 0) ctx.fillStyle = '#1d222c';
    else ctx.fillStyle = null;
    if (ctx.fillStyle !== null && (row === playing || row % rpb === 0)) {
      ctx.fillRect(0, y, lay.width + scrollLeft, rowHeight);
    }
    if (row === cursor.row) {
      ctx.fillStyle = '#22304a';
      ctx.fillRect(0, y, lay.width + scrollLeft, rowHeight);
    }
    ctx.fillStyle = row % rpb === 0 ? '#9fb4d0' : '#5d6778';
    ctx.fillText(String(row).padStart(3, ' '), scrollLeft + 4, y + rowHeight / 2);
    for (const col of lay.columns) {
      const channel = cells.channels[col.channel];
      const text = (col.command ? channel.commands : channel.notes)[col.column][row];
      const isCursor = row === cursor.row && col.channel === cursor.channel &&
        col.command === cursor.command && col.column === cursor.column;
      if (isCursor) {
        ctx.fillStyle = '#4a7ab0';
        ctx.fillRect(col.x, y + 1, col.width - 4, rowHeight - 2);
      }
      ctx.fillStyle = text.startsWith('.') ? '#4a5262' : col.command ? '#c8a0f0' : '#e8ecf2';
      ctx.fillText(text, col.x + 2, y + rowHeight / 2);
    }
  }
  // The channel names stay on top.
  ctx.fillStyle = '#20242c';
  ctx.fillRect(0, 0, lay.width + scrollLeft, headerHeight);
  ctx.fillStyle = '#d8dde6';
  song.channels.forEach((channel) => {
    ctx.fillText(channel.name, channel.x + 2, headerHeight / 2);
  });
  ctx.restore();
  return { first, last };
}

export { headerHeight };
